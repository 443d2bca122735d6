#include "platform/FileIo.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// A file of our own keeps its mode across a rewrite; what another user put in the place, a link
// or a file of theirs, neither chooses the mode of the new file nor is written through.
TEST(WriteFileAtomically, OnlyAFileOfOurOwnPassesItsModeOn) {
    TempDir dir;
    std::string error;
    dir.Write("own.html", "old", 0600);
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("own.html"), "new", 0644, error)) << error;
    EXPECT_EQ(dir.Read("own.html"), "new");
    EXPECT_EQ(ModeOf(dir.File("own.html")), 0600u);

    dir.Write("theirs/target.txt", "theirs", 0666);
    std::filesystem::create_symlink(dir.File("theirs/target.txt"), dir.File("linked.html"));
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("linked.html"), "page", 0644, error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("linked.html"))) << "the link is replaced";
    EXPECT_EQ(ModeOf(dir.File("linked.html")), 0644u);
    EXPECT_EQ(dir.Read("theirs/target.txt"), "theirs");

    if (geteuid() != 0)
        return; // handing a file to another user needs root
    dir.Write("planted.html", "planted", 0666);
    ASSERT_EQ(chown(dir.File("planted.html").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("planted.html"), "page", 0644, error)) << error;
    struct stat info;
    ASSERT_EQ(stat(dir.File("planted.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
}
