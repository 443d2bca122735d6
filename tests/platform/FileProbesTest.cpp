#include "platform/FileProbes.h"
#include "support/FileHolder.h"
#include "support/ImmutableFile.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FileVersionText;
using platform::HasExclusiveAccess;
using platform::IsHeldByAnotherProcess;
using platform::LocalFileSize;
using platform::OpenInAnotherProcess;

namespace {} // namespace

TEST(LocalFileSize, SizeOrMinusOne) {
    TempDir dir;
    dir.Write("five", "12345");
    dir.Write("empty", "");
    EXPECT_EQ(LocalFileSize(dir.File("five")), 5);
    EXPECT_EQ(LocalFileSize(dir.File("empty")), 0);
    EXPECT_EQ(LocalFileSize(dir.File("missing")), -1);
    // Sizes past 2^31 and 2^32 whole (a sparse file: no disk is filled).
    for (int64_t size : {(int64_t{1} << 31) + 1, (int64_t{1} << 32) + 5}) {
        ASSERT_EQ(truncate(dir.File("empty").c_str(), size), 0);
        EXPECT_EQ(LocalFileSize(dir.File("empty")), size);
    }
}

TEST(HasExclusiveAccess, FalseWhileAnotherProcessHoldsTheFile) {
    TempDir dir;
    dir.Write("doc.txt", "data");
    EXPECT_TRUE(HasExclusiveAccess(dir.File("doc.txt")));
    {
        FileHolder openDocument(dir.File("doc.txt"));
        EXPECT_FALSE(HasExclusiveAccess(dir.File("doc.txt")));
    }
    {
        FileHolder loadedLibrary(dir.File("doc.txt"), FileHolder::How::MappedOnly);
        EXPECT_FALSE(HasExclusiveAccess(dir.File("doc.txt")));
    }
    EXPECT_TRUE(HasExclusiveAccess(dir.File("doc.txt")));
    EXPECT_FALSE(HasExclusiveAccess(dir.File("missing")));
    EXPECT_EQ(dir.Read("doc.txt"), "data") << "the probe never changes the file";
}

TEST(HasExclusiveAccess, FalseForARunningProgram) {
    TempDir dir;
    std::string program = dir.File("sleeper");
    ASSERT_EQ(system(("cp /bin/sleep " + program).c_str()), 0);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        execl(program.c_str(), "sleeper", "30", nullptr); // the pipe closes once the program runs
        _exit(1);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    EXPECT_FALSE(HasExclusiveAccess(program));
    EXPECT_TRUE(IsHeldByAnotherProcess(program));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(HasExclusiveAccess(program));
}

// The reading of /proc that stands in where no lease is granted (a file of another owner, a
// file system without leases): as root on a local folder the lease always answers, so the
// reading is asked directly here.
TEST(OpenInAnotherProcess, SeesADescriptorAMappingAndARunningProgram) {
    TempDir dir;
    dir.Write("doc.txt", "data");
    EXPECT_FALSE(OpenInAnotherProcess(dir.File("doc.txt")));
    {
        FileHolder openDocument(dir.File("doc.txt"));
        EXPECT_TRUE(OpenInAnotherProcess(dir.File("doc.txt")));
    }
    {
        FileHolder loadedLibrary(dir.File("doc.txt"), FileHolder::How::MappedOnly);
        EXPECT_TRUE(OpenInAnotherProcess(dir.File("doc.txt")));
    }
    {
        int own = open(dir.File("doc.txt").c_str(), O_RDONLY);
        EXPECT_FALSE(OpenInAnotherProcess(dir.File("doc.txt")))
            << "this process's own descriptors do not count";
        close(own);
    }
    EXPECT_FALSE(OpenInAnotherProcess(dir.File("missing")));

    std::string program = dir.File("sleeper");
    ASSERT_EQ(system(("cp /bin/sleep " + program).c_str()), 0);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        execl(program.c_str(), "sleeper", "30", nullptr); // the pipe closes once the program runs
        _exit(1);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    EXPECT_TRUE(OpenInAnotherProcess(program));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(OpenInAnotherProcess(program));
}

// Held means held by another process: a file that only cannot be written is not.
TEST(IsHeldByAnotherProcess, TrueOnlyWhileAnotherProcessHoldsTheFile) {
    TempDir dir;
    dir.Write("doc.txt", "data");
    std::string path = dir.File("doc.txt");
    EXPECT_FALSE(IsHeldByAnotherProcess(path));
    EXPECT_FALSE(IsHeldByAnotherProcess(dir.File("missing")));
    for (FileHolder::How how : {FileHolder::How::Open, FileHolder::How::MappedOnly}) {
        FileHolder holder(path, how);
        EXPECT_TRUE(IsHeldByAnotherProcess(path));
    }
    ImmutableFile immutable(path);
    if (!immutable.IsSet())
        GTEST_SKIP() << "the file system or the user cannot set the immutable attribute";
    EXPECT_FALSE(HasExclusiveAccess(path)) << "it cannot be written";
    EXPECT_FALSE(IsHeldByAnotherProcess(path));
    FileHolder holder(path);
    EXPECT_TRUE(IsHeldByAnotherProcess(path));
}

TEST(FileVersionText, ReadsOurNoteAndNothingElse) {
    EXPECT_EQ(FileVersionText(NOLVOUPDATE_EXE), RINNOVO_VERSION_TEXT);
    TempDir dir;
    dir.Write("text.exe", "MZ not an ELF file");
    dir.Write("short", "\x7F"
                       "ELF");
    EXPECT_EQ(FileVersionText("/bin/true"), "") << "an ELF file without our note";
    EXPECT_EQ(FileVersionText(dir.File("text.exe")), "");
    EXPECT_EQ(FileVersionText(dir.File("short")), "");
    EXPECT_EQ(FileVersionText(dir.File("missing")), "");
}

// A link in a program file's place is replaced by the new file, never written through: the
// probes do not open it, and what it leads to being held does not hold up the replacement.
TEST(IsHeldByAnotherProcess, ALinkInTheFilesPlaceIsNotOpened) {
    TempDir dir;
    dir.Write("elsewhere/held.txt", "data");
    std::filesystem::create_symlink(dir.File("elsewhere/held.txt"), dir.File("VELMAR.EXE"));
    std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("Folder"));
    FileHolder holder(dir.File("elsewhere/held.txt"));
    EXPECT_FALSE(IsHeldByAnotherProcess(dir.File("VELMAR.EXE")));
    EXPECT_TRUE(HasExclusiveAccess(dir.File("VELMAR.EXE")));
    EXPECT_TRUE(IsHeldByAnotherProcess(dir.File("elsewhere/held.txt")));
    EXPECT_TRUE(HasExclusiveAccess(dir.File("Folder"))) << "a link to a folder, too, is only replaced";
    EXPECT_FALSE(HasExclusiveAccess(dir.File("elsewhere"))) << "a folder cannot be replaced by a file";
}
