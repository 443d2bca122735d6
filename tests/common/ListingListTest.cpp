/*
 * Exercises a list of file entries that keeps the order of insertion and finds an entry by name
 * without regard to case. Entries go in through Set, which adds or replaces, and the lookups must
 * agree with the positions after replacing, deleting, clearing and growing. Small helpers build
 * the entries and read the names back in order.
 */
#include "common/ListingList.h"

#include <gtest/gtest.h>

namespace {

ListingEntry File(std::string name, int32_t size) {
    return {-1, std::move(name), "", 0, size};
}

std::vector<std::string> Names(const ListingList& list) {
    std::vector<std::string> names;
    for (size_t i = 0; i < list.Count(); ++i)
        names.push_back(list.NameAt(i));
    return names;
}

} // namespace

TEST(ListingList, FilesAreNamedByTheirUpperCaseNameAndReplacedInTheirPlace) {
    ListingList list;
    list.Set(File("Prog.exe", 1));
    list.Set(File("Città.txt", 2));
    list.Set(File("B.DLL", 3));
    // The name differs from the first entry's in case alone, so this one takes over position 0 and
    // the count stays at 3.
    list.Set(File("PROG.EXE", 4));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"PROG.EXE", "CITTÀ.TXT", "B.DLL"}));
    EXPECT_EQ(list.At(0).FileName, "PROG.EXE") << "the fresh entry, server's spelling and all";
    EXPECT_EQ(list.At(0).Size, 4);
    ASSERT_NE(list.Find("cittÀ.TXT"), nullptr);
    EXPECT_EQ(list.Find("cittÀ.TXT")->Size, 2);
    EXPECT_EQ(list.IndexOfName("b.dll"), 2);
    EXPECT_EQ(list.Find("missing"), nullptr);

    list.Remove("prog.EXE");
    list.Remove("missing");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"CITTÀ.TXT", "B.DLL"}));
    EXPECT_EQ(list.IndexOfName("B.DLL"), 1) << "positions are right after a delete";
    list.Clear();
    EXPECT_EQ(list.Find("B.DLL"), nullptr);
    list.Set(File("x", 5));
    EXPECT_EQ(list.IndexOfName("X"), 0);
}

// The index is rebuilt as the list grows, reserves room and drops entries; every name stays found
// at its position.
TEST(ListingList, TheIndexHoldsThroughGrowthAndDeletes) {
    ListingList list;
    for (int i = 0; i < 5000; ++i) {
        // Reserving with 1000 entries already in must not lose the names indexed so far.
        if (i == 1000)
            list.Reserve(20000);
        list.Set(File("file" + std::to_string(i), i));
        if (i % 7 == 0)
            list.Set(File("FILE" + std::to_string(i), -i));
    }
    ASSERT_EQ(list.Count(), 5000u);
    for (int i = 0; i < 5000; i += 13) {
        ASSERT_EQ(list.IndexOfName("File" + std::to_string(i)), i) << i;
        EXPECT_EQ(list.At(static_cast<size_t>(i)).Size, i % 7 == 0 ? -i : i);
    }
    // The predicate gets the position from before the deletion and may change the entry. Positions
    // 0, 3, 6 and so on up to 4998 stay, 1667 in number, so the entry once at 4998 ends at 1666
    // with Id 4998.
    list.DeleteIf([](size_t index, ListingEntry& entry) {
        entry.Id = static_cast<int32_t>(index);
        return index % 3 != 0;
    });
    ASSERT_EQ(list.Count(), 1667u);
    for (int i = 0; i < 5000; i += 3) {
        int index = list.IndexOfName("FILE" + std::to_string(i));
        ASSERT_EQ(index, i / 3) << i;
        EXPECT_EQ(list.At(static_cast<size_t>(index)).Id, i) << "changed where it was kept";
    }
    EXPECT_EQ(list.IndexOfName("FILE1"), -1);
}
