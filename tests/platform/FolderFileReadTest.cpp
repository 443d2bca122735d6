/*
 * Asks ReadFileInFolder for a list of paths, with "notes" as the folder and 11 bytes as the limit,
 * and compares each answer with the expected bytes or with no value. The tree puts files, links
 * and a pipe inside the folder and other files beside it.
 */
#include "platform/FolderFileRead.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// A folder of pages and what lies around it: only regular files inside it, within the limit, are read.
TEST(ReadFileInFolder, ReadsOnlyRegularFilesInsideTheFolderWithinTheLimit) {
    TempDir dir;
    fs::create_directories(dir.File("notes/img"));
    // Its path begins with the same letters as "notes", so a plain comparison of prefixes would
    // count it as inside.
    fs::create_directories(dir.File("notes-other"));
    dir.Write("notes/page.html", "<p>note</p>");
    dir.Write("notes/img/logo.png", "png");
    // Eleven bytes are exactly the limit and are read; the twelve of the next file are refused
    // whole, not cut to eleven.
    dir.Write("notes/eleven.txt", "0123456789A");
    dir.Write("notes/twelve.txt", "0123456789AB");
    dir.Write("outside.txt", "secret");
    dir.Write("notes-other/x.txt", "beside");
    fs::create_symlink(dir.File("outside.txt"), dir.File("notes/link-out"));
    fs::create_symlink("/dev/zero", dir.File("notes/zero"));
    fs::create_symlink(dir.File("notes/img/logo.png"), dir.File("notes/link-in"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(mkfifo(dir.File("notes/fifo").c_str(), 0600), 0);

    const struct {
        const char* path; // below the temporary folder
        // No value means refused, which differs from a file read as empty.
        std::optional<std::string> bytes;
    } cases[] = {
        {"notes/page.html", "<p>note</p>"},
        {"notes/img/logo.png", "png"},
        {"notes/img/../page.html", "<p>note</p>"},
        {"notes/link-in", "png"},
        {"notes/eleven.txt", "0123456789A"},
        {"notes/twelve.txt", std::nullopt},
        {"notes/../outside.txt", std::nullopt},
        {"notes-other/x.txt", std::nullopt},
        {"notes/link-out", std::nullopt},
        {"notes/zero", std::nullopt},
        {"notes/fifo", std::nullopt},
        {"notes/img", std::nullopt},
        {"notes", std::nullopt},
        {"notes/missing.png", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ReadFileInFolder(dir.File("notes"), dir.File(c.path), 11), c.bytes) << c.path;
    // These devices lie directly in the folder given, so their type alone rules them out;
    // /dev/null must not come back as empty bytes.
    for (const char* device : {"/dev/zero", "/dev/null"})
        EXPECT_EQ(platform::ReadFileInFolder("/dev", device, 11), std::nullopt) << device;
}

} // namespace
