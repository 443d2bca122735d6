#include "platform/Process.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using platform::RunAndWait;
using platform::SplitWindowsArguments;
using platform::StartDetached;

TEST(SplitWindowsArguments, FollowsTheWindowsQuotingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"MIRROREXE    ", {"MIRROREXE"}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"C:\\Program Files\\x\" next", {"C:\\Program Files\\x", "next"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"\\\\server\\share", {"\\\\server\\share"}}, // backslashes without a quote are literal
        {"a\\\"b", {"a\"b"}},                         // 2n+1 backslashes: literal quote
        {"\"a\\\\\" b", {"a\\", "b"}},                // 2n backslashes: n, then the quote closes
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},       // doubled quote inside quotes
        {"x;rm -rf /;$(id) `id` | y", {"x;rm", "-rf", "/;$(id)", "`id`", "|", "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitWindowsArguments(c.line), c.expected) << c.line;
}

TEST(RunAndWait, ReportsTheExitCode) {
    EXPECT_TRUE(RunAndWait("/bin/sh", "-c \"exit 0\""));
    EXPECT_FALSE(RunAndWait("/bin/sh", "-c \"exit 1\""));
    EXPECT_FALSE(RunAndWait("/no/such/program", ""));
    EXPECT_FALSE(RunAndWait("/bin/sh", "-c \"kill -9 $$\"")) << "killed is not success";
    EXPECT_TRUE(RunAndWait("true", "")) << "a bare name is looked up in PATH";
}

TEST(RunAndWait, NoArgumentReachesAShell) {
    TempDir dir;
    std::string marker = dir.File("injected");
    // Were the line given to a shell, the second command would create the marker.
    EXPECT_TRUE(RunAndWait("/bin/echo", "hello; touch " + marker));
    EXPECT_TRUE(RunAndWait("/bin/echo", "$(touch " + marker + ")"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunAndWait, PassesEachArgumentWhole) {
    TempDir dir;
    std::string out = dir.File("args");
    ASSERT_TRUE(RunAndWait("/bin/sh", "-c \"printf '%s|' \\\"$@\\\" > " + out + "\" sh \"a b\" c"));
    EXPECT_EQ(dir.Read("args"), "a b|c|");
}

TEST(StartDetached, StartsInTheWorkingFolderAndReturnsAtOnce) {
    TempDir dir;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartDetached("/bin/sh", "-c \"sleep 0.3; pwd > where\"", dir.Path()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    for (int i = 0; i < 50 && dir.Read("where").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dir.Read("where"), std::filesystem::canonical(dir.Path()).string() + "\n");
    EXPECT_FALSE(StartDetached("/no/such/program", "", dir.Path()));
    EXPECT_FALSE(StartDetached("/bin/true", "", dir.File("missing-folder")));
}
