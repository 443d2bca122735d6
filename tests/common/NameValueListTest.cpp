#include "common/NameValueList.h"

#include <gtest/gtest.h>

TEST(NameValueList, NamesMatchWithoutCaseAndValueIsAfterTheFirstEquals) {
    NameValueList list({"Scarica=S", "url=http://x/?a=b", "no equals here", "Città=Roma", "scarica=second"});
    EXPECT_EQ(list.Value("SCARICA"), "S") << "the first line of a name wins";
    EXPECT_EQ(list.Value("URL"), "http://x/?a=b");
    EXPECT_EQ(list.Value("CITTÀ"), "Roma");
    EXPECT_EQ(list.Value("no equals here"), "");
    EXPECT_EQ(list.IndexOfName("missing"), -1);
    EXPECT_EQ(list.NameAt(2), "");
}

TEST(NameValueList, EmptyValueDeletesAndTheIndexFollowsChanges) {
    NameValueList list;
    list.SetValue("A", "1");
    list.SetValue("B", "2");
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
