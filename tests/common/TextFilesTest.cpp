/*
 * Checks text files on disk against UTF-8 strings in memory: LoadTextFile decodes Windows-1252 and
 * replaces the caller's list, AppendLinesToFile encodes and adds at the end. Each test works in
 * its own temporary folder.
 */
#include "common/TextFiles.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(LoadTextFile, ReadsWindows1252LinesOfAnyEndingAndSkipsEmptyOnes) {
    TempDir dir;
    // Mixes CRLF, LF and a lone CR; the byte E0 is "à" in Windows-1252.
    dir.Write("a.txt", "prima\r\ncitt\xE0\n\r\nterza\rultima");
    std::vector<std::string> lines = {"old"};
    ASSERT_TRUE(LoadTextFile(dir.File("a.txt"), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"prima", "città", "terza", "ultima"}));

    ASSERT_TRUE(LoadTextFile(dir.File("a.txt"), lines, [](const std::string& line) {
        return line.rfind("t", 0) == 0 ? std::string() : "[" + line + "]";
    }));
    // The filter sees every line, the empty one too; only what it returns empty is dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{"[prima]", "[città]", "[]", "[ultima]"}));
}

TEST(LoadTextFile, BlankFileGivesEmptyListMissingFileLeavesListAlone) {
    TempDir dir;
    dir.Write("blank.txt", "\r\n\r\n\n");
    std::vector<std::string> lines = {"old"};
    EXPECT_TRUE(LoadTextFile(dir.File("blank.txt"), lines));
    EXPECT_TRUE(lines.empty());
    lines = {"old"};
    EXPECT_FALSE(LoadTextFile(dir.File("missing.txt"), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"old"}));
    // Writing a file inside it makes "folder" exist as a directory: a path that exists but can't
    // be read as a file throws, while a missing one returns false.
    dir.Write("folder/x", "");
    EXPECT_THROW(static_cast<void>(LoadTextFile(dir.File("folder"), lines)), RinnovoError);
}

TEST(AppendLinesToFile, CreatesThenAppendsWindows1252WithCrLf) {
    TempDir dir;
    AppendLinesToFile(dir.File("e.log"), {"perché", "due"});
    AppendLinesToFile(dir.File("e.log"), {"tre"});
    EXPECT_EQ(dir.Read("e.log"), "perch\xE9\r\ndue\r\ntre\r\n");
    // Missing parent folders are not created; the append throws instead.
    EXPECT_THROW(AppendLinesToFile(dir.File("no/such/folder/e.log"), {"x"}), RinnovoError);
}
