#include "common/CommaText.h"

#include <gtest/gtest.h>

TEST(CommaText, Splits) {
    struct Case {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"", {}},
        {"ALFA,?,BETA", {"ALFA", "?", "BETA"}},
        {"a b", {"a", "b"}},
        {"  a ,  b  ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"two words\",x", {"two words", "x"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"a,b\"", {"a,b"}},
        {"\"unclosed", {"unclosed"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommaText(c.text), c.entries) << c.text;
}

TEST(CommaText, JoinsWithQuotesWhereNeededAndRoundTrips) {
    EXPECT_EQ(JoinCommaText({"ALFA", "BETA"}), "ALFA,BETA");
    EXPECT_EQ(JoinCommaText({"two words", "a,b", "q\"q", ""}), "\"two words\",\"a,b\",\"q\"\"q\",");
    EXPECT_EQ(JoinCommaText({""}), "\"\"");
    EXPECT_EQ(JoinCommaText({}), "");
    std::vector<std::string> entries = {"C:\\dati\\velmar.fdb", "server/3050:/db/x y.fdb", "\"", "z"};
    EXPECT_EQ(SplitCommaText(JoinCommaText(entries)), entries);
}
