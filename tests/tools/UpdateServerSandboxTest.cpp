// The sandbox update server as the tests hold it: one that ends tells how and why, so that a test
// that meets a server gone says so instead of a missing certificate or a refused connection.
#include "support/UpdateServerSandbox.h"
#include "support/EventWaits.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool WaitForTheEnd(pid_t pid) {
    int ended = PidFd(pid);
    if (ended < 0)
        return false;
    pollfd gone{ended, POLLIN, 0};
    bool done = poll(&gone, 1, static_cast<int>(kHangLimit.count())) == 1;
    close(ended);
    return done;
}

} // namespace

TEST(UpdateServerSandbox, AServerThatEndedSaysHowAndWhy) {
    UpdateServerSandbox sandbox;
    EXPECT_EQ(sandbox.Ending(), "");
    kill(sandbox.Pid(), SIGTERM);
    ASSERT_TRUE(WaitForTheEnd(sandbox.Pid()));

    std::string ending = sandbox.Ending();
    EXPECT_NE(ending.find("ended (exit code 0)"), std::string::npos) << ending;
    EXPECT_NE(ending.find("update server: stopping: signal 15"), std::string::npos) << ending;
    EXPECT_EQ(sandbox.Ending(), ending) << "the server is left for the destructor to reap";
}

// What a quiet stretch past the server's own idle limit does to a long test: the server stops, and
// the CA file the deployment settings name goes with its private folder. The sandbox the tests
// hold sets that limit past any test's life; a limit given to it still counts.
TEST(UpdateServerSandbox, AServerLeftIdlePastItsLimitStopsAndTakesItsCaFileWithIt) {
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--idle-seconds", "1"};
    UpdateServerSandbox sandbox(options);
    ASSERT_TRUE(std::filesystem::exists(sandbox.CaFile()));
    ASSERT_TRUE(WaitForTheEnd(sandbox.Pid()));
    EXPECT_NE(sandbox.Ending().find("update server: stopping: idle for 1 s"), std::string::npos)
        << sandbox.Ending();
    EXPECT_FALSE(std::filesystem::exists(sandbox.CaFile()));
}
