/*
 * Checks that a list of 31 group names becomes a dictionary keyed by bit value, and that the three
 * embedded lists have that length.
 */
#include "common/GroupNames.h"
#include "common/TextFiles.h"
#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>

TEST(GroupNames, KeysArePowersOfTwoAndEmptyLinesLeaveNoEntry) {
    std::vector<std::string> lines(31);
    for (int i = 0; i < 31; ++i)
        lines[i] = "Gruppo " + std::to_string(i);
    lines[3] = "";
    NameValueList dictionary = BuildGroupDictionary(lines);
    EXPECT_EQ(dictionary.Line(0), "0=-");
    EXPECT_EQ(dictionary.Value("1"), "Gruppo 0");
    EXPECT_EQ(dictionary.Value("4"), "Gruppo 2");
    EXPECT_EQ(dictionary.Value("8"), "");
    EXPECT_EQ(dictionary.IndexOfName("8"), -1);
    EXPECT_EQ(dictionary.Value("1073741824"), "Gruppo 30");
}

TEST(GroupNames, EachBuiltInListHas31Names) {
    for (const char* name : {"IDAPP", "IDSUB", "IDPRIV"}) {
        std::vector<std::string> lines = SplitLines(std::string(EmbeddedResource(name)));
        EXPECT_EQ(lines.size(), 31u) << name;
        NameValueList dictionary = BuildGroupDictionary(lines);
        EXPECT_FALSE(dictionary.Value("1073741824").empty()) << name;
    }
    EXPECT_EQ(SplitLines(std::string(EmbeddedResource("IDSUB")))[0], "Nessuno");
    EXPECT_TRUE(EmbeddedResource("NOPE").empty());
}
