#include "common/CommaText.h"

#include <cstdint>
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

TEST(CommaText, EveryControlCharacterSeparatesAndTheSplitEnds) {
    for (int c = 0; c < 0x20; ++c) {
        std::string text = std::string("DEMO1") + static_cast<char>(c) + "DEMO2";
        EXPECT_EQ(SplitCommaText(text), (std::vector<std::string>{"DEMO1", "DEMO2"})) << "character " << c;
    }
    EXPECT_EQ(SplitCommaText(std::string("\0", 1)), (std::vector<std::string>{}));
    EXPECT_EQ(SplitCommaText(std::string("A,\0,B", 5)), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(SplitCommaText(std::string("\"A\0B\"", 5)), (std::vector<std::string>{std::string("A\0B", 3)}));
}

// Texts and lists drawn by a fixed generator, from an alphabet rich in what the format treats
// specially: the split of any text ends with no more entries than it has separators, and any
// list comes back whole from its comma text.
TEST(CommaText, RandomTextsSplitAndRandomListsRoundTrip) {
    const std::string alphabet = std::string(1, '\0') + "\t\r\n \",,\"a\x7f" + "\xe8" + "AZ09?";
    uint32_t state = 20240611;
    auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    auto randomText = [&](size_t maxLength) {
        std::string text;
        for (size_t length = next(maxLength + 1); text.size() < length;)
            text += next(4) == 0 ? static_cast<char>(next(256)) : alphabet[next(alphabet.size())];
        return text;
    };
    for (int round = 0; round < 5000; ++round) {
        std::string text = randomText(24);
        std::vector<std::string> entries = SplitCommaText(text);
        EXPECT_LE(entries.size(), text.size() + 1) << "round " << round;

        std::vector<std::string> list(next(5));
        for (std::string& entry : list)
            entry = randomText(8);
        EXPECT_EQ(SplitCommaText(JoinCommaText(list)), list)
            << "round " << round << ": " << JoinCommaText(list);
    }
}
