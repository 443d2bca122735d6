/*
 * Checks a named lock that one process at a time can hold, and the choice of folder for its file.
 * The first test holds the lock while a forked child tries for it, the second compares the
 * computed path for a range of runtime folders.
 */
#include "platform/SingleInstanceLock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstanceLock;

TEST(SingleInstanceLock, OneHolderAtATimeAcrossProcesses) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    auto held = SingleInstanceLock::TryAcquire("PiloUPD");
    ASSERT_TRUE(held);
    EXPECT_EQ(SingleInstanceLock::LockFilePath("PiloUPD"), dir.File("PiloUPD.lock"));

    pid_t child = fork();
    // The child exits with 1 if it did get the lock, so 0 is the wanted answer.
    if (child == 0)
        _exit(SingleInstanceLock::TryAcquire("PiloUPD") ? 1 : 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process must not get the lock";

    held.reset();
    EXPECT_TRUE(SingleInstanceLock::TryAcquire("PiloUPD")) << "released with its holder";
}

// The lock lives where no other user can create it first: a private $XDG_RUNTIME_DIR of the
// running user, else /run for root; never a shared folder.
TEST(SingleInstanceLock, LivesOnlyWhereNoOtherUserCanCreateIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the places of a root run";
    TempDir dir;
    auto folder = [&](const char* name, unsigned mode, uid_t owner) {
        std::string path = dir.File(name);
        // mkdir's mode is reduced by the umask, so chmod sets the exact bits afterwards.
        mkdir(path.c_str(), mode);
        chmod(path.c_str(), mode);
        chown(path.c_str(), owner, 0);
        return path;
    };
    struct Case {
        std::string runtimeDir; // empty: unset
        std::string folder;
    } cases[] = {
        {folder("private", 0700, 0), dir.File("private")},
        {folder("readable", 0755, 0), dir.File("readable")},
        {"", "/run"},
        {"/tmp", "/run"},
        {folder("shared", 01777, 0), "/run"},
        {folder("group", 0770, 0), "/run"},
        {folder("nobodys", 0700, 65534), "/run"},
        {"relative", "/run"},
        {dir.File("missing"), "/run"},
    };
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        // Removes the variable altogether, as an empty value is not the same as none.
        if (c.runtimeDir.empty())
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstanceLock::LockFilePath("PiloUPD"), c.folder + "/PiloUPD.lock") << c.runtimeDir;
    }
}
