/*
 * Checks that platform::SealedCopy reads a file once and from then on no longer depends on it. One
 * test alters the source, tries to write through the descriptor path and compares a newly written
 * file with the bytes first read; the other tries paths of different kinds. A refused read gives
 * null and leaves its reason in `error`.
 */
#include "platform/SealedCopy.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::SealedCopy;

// What was read stays what it was: the file changed afterwards, or a write through the copy's
// own descriptor path, changes nothing of it; the private file written from it holds the same.
TEST(SealedCopy, TheBytesReadOnceStayAsTheyWere) {
    TempDir dir;
    dir.Write("lib.so", "firmato");
    std::string error;
    std::unique_ptr<SealedCopy> copy = SealedCopy::Read(dir.File("lib.so"), error);
    ASSERT_TRUE(copy) << error;
    dir.Write("lib.so", "cambiato");
    EXPECT_EQ(copy->Bytes(), "firmato");

    // A refused open is accepted too; a descriptor that does open has to refuse both the write and
    // the truncation.
    int fd = open(copy->DescriptorPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        EXPECT_LT(write(fd, "x", 1), 0) << "the copy is sealed";
        EXPECT_LT(ftruncate(fd, 0), 0);
        close(fd);
    }
    EXPECT_EQ(copy->Bytes(), "firmato");

    SealedCopy::WrittenFile written = copy->WriteNewFile(dir.Path(), "lib.so", 0700, error);
    ASSERT_FALSE(written.path.empty()) << error;
    // rfind from position 0 is a prefix test: the new name is "lib.so." plus a suffix, so it can't
    // be the source itself.
    EXPECT_EQ(written.path.rfind(dir.File("lib.so."), 0), 0u);
    EXPECT_EQ(dir.Read(std::filesystem::path(written.path).filename().string()), "firmato");
    struct stat info {};
    ASSERT_EQ(stat(written.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_dev, written.device);
    EXPECT_EQ(info.st_ino, written.inode);
}

TEST(SealedCopy, OnlyARegularFileIsRead) {
    TempDir dir;
    dir.Write("real.so", "bytes");
    std::filesystem::create_symlink(dir.File("real.so"), dir.File("link.so"));
    ASSERT_EQ(mkfifo(dir.File("fifo.so").c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(SealedCopy::Read(dir.File("link.so"), error));
    EXPECT_EQ(error, "Impossibile leggere il file \"" + dir.File("link.so") + "\": è un collegamento");
    EXPECT_FALSE(SealedCopy::Read(dir.File("fifo.so"), error)) << "a FIFO holds nothing up";
    EXPECT_EQ(error, "Impossibile leggere il file \"" + dir.File("fifo.so") + "\": non è un file");
    EXPECT_FALSE(SealedCopy::Read(dir.File("missing.so"), error));
    // An empty file is still a regular one: the result is a copy of no bytes, not null.
    dir.Write("empty.so", "");
    std::unique_ptr<SealedCopy> empty = SealedCopy::Read(dir.File("empty.so"), error);
    ASSERT_TRUE(empty) << error;
    EXPECT_EQ(empty->Bytes(), "");
}
