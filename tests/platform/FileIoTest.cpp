/*
 * Checks on a real temporary folder that the file helpers replace what stands at a path instead of
 * writing through it. The tests put links, second names, pipes, folders or a running program in
 * the place, call the helper, and then look at both the new file and the one that must not change.
 * RootFile records the state of such a file beforehand and compares it afterwards. Some steps
 * apply only when the tests run as root.
 */
#include "platform/FileIo.h"
#include "support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// lstat describes a link itself and not its target. The mask keeps the permission bits with
// setuid, setgid and sticky, and a path that cannot be read gives 0.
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
    // The old mode 0600 differs from the 0644 passed to the call, so the result shows which of the
    // two was used.
    dir.Write("own.html", "old", 0600);
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("own.html"), "new", 0644, error)) << error;
    EXPECT_EQ(dir.Read("own.html"), "new");
    EXPECT_EQ(ModeOf(dir.File("own.html")), 0600u);

    dir.Write("theirs/target.txt", "theirs", 0666);
    std::filesystem::create_symlink(dir.File("theirs/target.txt"), dir.File("linked.html"));
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("linked.html"), "page", 0644, error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("linked.html"))) << "the link is replaced";
    // The target has mode 0666, so 0644 can only have come from the call.
    EXPECT_EQ(ModeOf(dir.File("linked.html")), 0644u);
    EXPECT_EQ(dir.Read("theirs/target.txt"), "theirs");

    if (geteuid() != 0)
        return; // handing a file to another user needs root
    dir.Write("planted.html", "planted", 0666);
    ASSERT_EQ(chown(dir.File("planted.html").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("planted.html"), "page", 0644, error)) << error;
    struct stat info;
    ASSERT_EQ(stat(dir.File("planted.html").c_str(), &info), 0);
    // The planted file's 0666 is not carried over, and the owner is root again, which shows that a
    // new file took its place.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
}

namespace {

// A file standing for one of root's (/etc/shadow): what a link planted in its place must leave
// as it is, bytes, owner and mode.
struct RootFile {
    explicit RootFile(const TempDir& dir) : path(dir.File("root-files/shadow")) {
        dir.Write("root-files/shadow", "root:secret:19000::::::\n", 0640);
        // Only root can give a file away. The negation and the cast discard the result without a
        // compiler warning about an ignored return value.
        if (geteuid() == 0)
            (void)!chown(path.c_str(), 0, 42);
        // Taken after the chown, so that the owner and group compared later are the final ones.
        lstat(path.c_str(), &before);
    }
    // Returns nothing because ASSERT_EQ needs a void function. The test goes on after a failure
    // here, and context tells which step it belongs to.
    void ExpectUntouched(const std::string& context) const {
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0) << context;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root:secret:19000::::::\n")
            << context;
        EXPECT_EQ(now.st_mode, before.st_mode) << context;
        EXPECT_EQ(now.st_uid, before.st_uid) << context;
        EXPECT_EQ(now.st_gid, before.st_gid) << context;
        // In the hard link case the count was 2 while the second name existed. A count of 1 shows
        // that the name now belongs to a different file.
        EXPECT_EQ(now.st_nlink, 1u) << context;
    }
    std::string path;
    struct stat before {};
};

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

TEST(AppendToFile, WritesThroughNoLinkOrPipeInThePlace) {
    TempDir dir;
    RootFile target(dir);
    std::string error;
    std::filesystem::create_symlink(target.path, dir.File("Rinnovo.log"));
    ASSERT_TRUE(platform::AppendToFile(dir.File("Rinnovo.log"), "line 1\r\n", error)) << error;
    // The first call has to replace the link with a new file; the second must find that file and
    // add to it, not replace it again.
    ASSERT_TRUE(platform::AppendToFile(dir.File("Rinnovo.log"), "line 2\r\n", error)) << error;
    EXPECT_TRUE(IsRegularFile(dir.File("Rinnovo.log")));
    EXPECT_EQ(dir.Read("Rinnovo.log"), "line 1\r\nline 2\r\n") << "a new file, then appended to";
    target.ExpectUntouched("a link");

    // A pipe with a reader that would take what is written.
    ASSERT_EQ(mkfifo(dir.File("RinnovoErrors.log").c_str(), 0644), 0);
    // O_NONBLOCK lets the open return without waiting for a writer. With a reader present, opening
    // the pipe for writing would succeed, so the helper cannot be turned away merely because
    // nobody is reading.
    int reader = open(dir.File("RinnovoErrors.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(platform::AppendToFile(dir.File("RinnovoErrors.log"), "error\r\n", error)) << error;
    close(reader);
    ASSERT_TRUE(IsRegularFile(dir.File("RinnovoErrors.log")));
    EXPECT_EQ(dir.Read("RinnovoErrors.log"), "error\r\n");
}

TEST(CopyOverIdleFile, ReplacesWhatStandsThereAsANewFileUnlessItRuns) {
    TempDir dir;
    dir.Write("NolvoUpdate.EXE", "the program", 0750);
    std::string source = dir.File("NolvoUpdate.EXE");
    std::string mirror = dir.File("~NolvoUpdate.EXE");
    RootFile target(dir);
    std::string error;
    // Run after each successful copy: the mirror must be a regular file with the source's bytes
    // and its mode 0750.
    auto copied = [&](const std::string& context) {
        EXPECT_TRUE(IsRegularFile(mirror)) << context;
        EXPECT_EQ(dir.Read("~NolvoUpdate.EXE"), "the program") << context;
        EXPECT_EQ(ModeOf(mirror), 0750u) << context;
    };

    ASSERT_TRUE(platform::CopyOverIdleFile(source, mirror, error)) << error;
    copied("nothing there");
    // The old content is longer than the new, so a copy that wrote over it without shortening it
    // would leave a tail. Its mode differs as well.
    dir.Write("~NolvoUpdate.EXE", "an older, longer program", 0700);
    ASSERT_TRUE(platform::CopyOverIdleFile(source, mirror, error)) << error;
    copied("an older copy");

    std::filesystem::remove(mirror);
    std::filesystem::create_symlink(target.path, mirror);
    ASSERT_TRUE(platform::CopyOverIdleFile(source, mirror, error)) << error;
    copied("a link");
    target.ExpectUntouched("a link");

    std::filesystem::remove(mirror);
    // A hard link looks like any regular file, so checking for links is not enough: writing in
    // place would change the target's bytes.
    std::filesystem::create_hard_link(target.path, mirror);
    ASSERT_TRUE(platform::CopyOverIdleFile(source, mirror, error)) << error;
    copied("a second name of another file");
    target.ExpectUntouched("a second name of another file");

    std::filesystem::remove(mirror);
    std::filesystem::create_directory(mirror);
    EXPECT_FALSE(platform::CopyOverIdleFile(source, mirror, error)) << "a folder stays";
    EXPECT_TRUE(std::filesystem::is_directory(mirror));
}

TEST(CopyOverIdleFile, ARunningProgramRefusesTheCopy) {
    TempDir dir;
    std::string running = dir.File("~sleep");
    // A private copy of the program is started, so the file under test is the very one being
    // executed.
    std::filesystem::copy_file("/bin/sleep", running);
    std::string before = dir.Read("~sleep");
    // The pipe's writing end closes when the program has replaced the child: then it runs.
    int started[2];
    // O_CLOEXEC closes the child's ends when execl succeeds. If execl fails, _exit closes them, so
    // the parent does not wait forever.
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        execl(running.c_str(), running.c_str(), "60", nullptr);
        _exit(127);
    }
    // The parent's own writing end has to be closed first; while it is open, the read below would
    // never see the end of the pipe.
    close(started[1]);
    char byte;
    // No byte is ever sent: read returns 0 once the writing end is closed, and only an
    // interrupting signal makes it try again.
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    dir.Write("new", "new program", 0755);
    std::string error;
    EXPECT_FALSE(platform::CopyOverIdleFile(dir.File("new"), running, error));
    EXPECT_EQ(error, platform::SystemErrorText(ETXTBSY));
    // The child is killed and reaped before the test ends, so it does not outlive the folder that
    // holds its program.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(dir.Read("~sleep"), before) << "the running program is left as it was";
}

TEST(RemoveFilesWithExtension, NeitherALinkInTheFoldersPlaceNorOneInsideIsFollowed) {
    TempDir dir;
    dir.Write("elsewhere/000002.SQL", "kept");
    dir.Write("Velmar/SQL/000003.SQL", "downloaded");
    std::filesystem::create_symlink(dir.File("elsewhere/000002.SQL"), dir.File("Velmar/SQL/000004.SQL"));
    std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("Velmar/Modifiche"));

    // The folder's place is taken by a link, so nothing is removed and the count is 0.
    EXPECT_EQ(platform::RemoveFilesWithExtension(dir.File("Velmar/Modifiche"), ".sql"), 0);
    // The extension is matched without regard to case. Only 000003.SQL counts; the link 000004.SQL
    // adds nothing to the number, and its target keeps its content.
    EXPECT_EQ(platform::RemoveFilesWithExtension(dir.File("Velmar/SQL"), ".sql"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Velmar/SQL/000003.SQL")));
    EXPECT_EQ(dir.Read("elsewhere/000002.SQL"), "kept");
}
