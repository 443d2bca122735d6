/*
 * Checks how an alias name and a pair of folders become the path of an alias file. A leading "$"
 * picks the file for temporary aliases. The program folder wins if it holds that file; otherwise
 * the path in the fallback folder comes back, even when nothing is there yet.
 */
#include "database/AliasFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(AliasFiles, TemporaryAliasesBeginWithDollar) {
    EXPECT_TRUE(IsTemporaryAlias("$TMP01"));
    EXPECT_TRUE(IsTemporaryAlias("$"));
    EXPECT_FALSE(IsTemporaryAlias("DITTA$"));
    EXPECT_FALSE(IsTemporaryAlias(""));
}

struct AliasFilesFixture : ::testing::Test {
    TempDir dir;
    AliasFolders folders{dir.File("Velmar/"), dir.File("etc/")};
};

TEST_F(AliasFilesFixture, ProgramFolderFirstThenFallbackWhetherOrNotItExists) {
    EXPECT_EQ(AliasFilePath(folders, "DITTA"), dir.File("etc/VelmarAliases.ini"));
    EXPECT_EQ(AliasFilePath(folders, "$TMP"), dir.File("etc/VelmarTmpAliases.ini"));

    // Only the ordinary file now exists in the program folder, so "DITTA" moves there while "$TMP"
    // still falls back.
    dir.Write("Velmar/VelmarAliases.ini", "");
    EXPECT_EQ(AliasFilePath(folders, "DITTA"), dir.File("Velmar/VelmarAliases.ini"));
    EXPECT_EQ(AliasFilePath(folders, "$TMP"), dir.File("etc/VelmarTmpAliases.ini"))
        << "each kind of alias has its own file";
}

TEST_F(AliasFilesFixture, NamesMatchWithoutRegardToCase) {
    // The path comes back spelled as on disk, so it also opens where file names are
    // case-sensitive.
    dir.Write("Velmar/velmartmpaliases.INI", "");
    dir.Write("etc/VELMARALIASES.INI", "");
    EXPECT_EQ(AliasFilePath(folders, "$TMP"), dir.File("Velmar/velmartmpaliases.INI"));
    EXPECT_EQ(AliasFilePath(folders, "DITTA"), dir.File("etc/VELMARALIASES.INI"));
}

TEST_F(AliasFilesFixture, AFolderOfThatNameIsNoAliasFile) {
    dir.Write("Velmar/VelmarAliases.ini/inside", "");
    EXPECT_EQ(AliasFilePath(folders, "DITTA"), dir.File("etc/VelmarAliases.ini"));
}

TEST(AliasFiles, FoldersWithoutTrailingSeparator) {
    TempDir dir;
    EXPECT_EQ(AliasFilePath({dir.File("Velmar"), dir.File("etc")}, "X"), dir.File("etc/VelmarAliases.ini"));
}

} // namespace
