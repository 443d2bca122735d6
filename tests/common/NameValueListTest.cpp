/*
 * Exercises a list of "name=value" lines with a lookup by name that ignores case. Lines come in
 * through the constructor, SetValue or Add. The lookup must answer with the first line of a name
 * and follow deletions, clearing and growth.
 */
#include "common/NameValueList.h"

#include <gtest/gtest.h>

TEST(NameValueList, NamesMatchWithoutCaseAndValueIsAfterTheFirstEquals) {
    NameValueList list({"Scarica=S", "url=http://x/?a=b", "no equals here", "Città=Roma", "scarica=second"});
    EXPECT_EQ(list.Value("SCARICA"), "S") << "the first line of a name wins";
    EXPECT_EQ(list.Value("URL"), "http://x/?a=b");
    EXPECT_EQ(list.Value("CITTÀ"), "Roma");
    // A line without "=" stays in the list and takes a position, but its name is empty.
    EXPECT_EQ(list.Value("no equals here"), "");
    EXPECT_EQ(list.IndexOfName("missing"), -1);
    EXPECT_EQ(list.NameAt(2), "");
}

TEST(NameValueList, EmptyValueDeletesAndTheIndexFollowsChanges) {
    NameValueList list;
    list.SetValue("A", "1");
    list.SetValue("B", "2");
    // Replaces the whole line, name included, so "A=1" becomes "a=3" at the same position.
    list.SetValue("a", "3");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a=3", "B=2"}));
    list.SetValue("A", "");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"B=2"}));
    EXPECT_EQ(list.IndexOfName("b"), 0) << "positions are right after a delete";
    list.SetValue("missing", "");
    EXPECT_EQ(list.Count(), 1u);
    list.Add("C=4");
    EXPECT_EQ(list.Value("c"), "4");
    list.Clear();
    EXPECT_EQ(list.Value("B"), "");
}

TEST(NameValueList, TheIndexHoldsAsTheListGrows) {
    NameValueList list;
    for (int i = 0; i < 5000; ++i) {
        list.SetValue("name" + std::to_string(i), std::to_string(i));
        // Numbers divisible by 7 get a second line that must not hide the first: name91 still
        // gives "91", at the position of the lower-case line.
        if (i % 7 == 0)
            list.Add("NAME" + std::to_string(i) + "=later line of the same name");
        if (i % 11 == 0)
            list.Add("a line without a name " + std::to_string(i));
    }
    for (int i = 0; i < 5000; i += 13) {
        ASSERT_EQ(list.Value("NAME" + std::to_string(i)), std::to_string(i)) << i;
        EXPECT_EQ(list.NameAt(list.IndexOfName("Name" + std::to_string(i))), "name" + std::to_string(i));
    }
    EXPECT_EQ(list.IndexOfName("name5000"), -1);
    list.Clear();
    EXPECT_EQ(list.IndexOfName("name1"), -1);
    list.Add("x=1");
    EXPECT_EQ(list.Value("X"), "1");
}
