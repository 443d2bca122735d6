#include "platform/SingleInstanceLock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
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
    if (child == 0)
        _exit(SingleInstanceLock::TryAcquire("PiloUPD") ? 1 : 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process must not get the lock";

    held.reset();
    EXPECT_TRUE(SingleInstanceLock::TryAcquire("PiloUPD")) << "released with its holder";
}
