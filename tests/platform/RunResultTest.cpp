#include "platform/RunResult.h"
#include "platform/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>

// Real processes of a run: each started detached as the launcher and the wizard hand the run to
// the next one, and writing its lines on the inherited pipe.
TEST(RunResult, TheRunsCodeIsTheOneGivenAfterTheLastTakeOver) {
    struct Case {
        std::vector<std::vector<const char*>> processes; // the lines each one writes
        std::optional<int> code;
    } cases[] = {
        {{{"^999991", "=0"}}, 0},
        {{{"^999991", "=7"}}, 7},
        // The wizard that restarts after a self-update, then the new launcher and the new wizard.
        {{{"^999991", "=0"}, {"^999992"}, {"^999993", "=2"}}, 2},
        // The new wizard ended without a word: the code of the old one does not count.
        {{{"^999991", "=0"}, {"^999992"}}, std::nullopt},
        {{{}}, std::nullopt},
        {{{"nonsense", "=x", "^", "=5"}}, 5},
    };
    for (const Case& c : cases) {
        std::unique_ptr<platform::RunResultReader> reader = platform::RunResultReader::Open();
        ASSERT_TRUE(reader);
        ASSERT_GE(platform::RunResultDescriptor(), 10);
        // One shell that runs each process in turn; bash, since the descriptor is above 9.
        std::string chain = "true";
        for (const std::vector<const char*>& lines : c.processes) {
            chain += "; /bin/bash -c 'true";
            for (const char* line : lines)
                chain += std::string("; echo ") + line + " >&$RINNOVO_RESULT_FD";
            chain += "'";
        }
        ASSERT_TRUE(platform::HandOverRun("/bin/bash", "-c \"" + chain + "\"", "/"));
        EXPECT_EQ(reader->Wait(), c.code) << chain;
        EXPECT_EQ(platform::RunResultDescriptor(), -1) << "the reader's own end is closed";
    }
}

TEST(RunResult, AProcessWithoutThePipeReportsNothingAndAProgramWaitedForDoesNotKeepIt) {
    EXPECT_EQ(platform::RunResultDescriptor(), -1);
    platform::ReportRunTakenOver(); // nothing to write on, nothing raised
    platform::ReportRunResult(1);

    std::unique_ptr<platform::RunResultReader> reader = platform::RunResultReader::Open();
    ASSERT_TRUE(reader);
    // A program run and waited for (a maintenance program) gets no share of the run's pipe.
    EXPECT_TRUE(platform::RunAndWait("/bin/sh", "-c \"test ! -e /proc/self/fd/$RINNOVO_RESULT_FD\""));
    platform::ReportRunResult(4);
    EXPECT_EQ(reader->Wait(), 4) << "this process's own report counts too";
}

// A stop that comes before a process of the run announced itself waits for it, and reaches it
// once it does; a stop with no process to tell is known as such.
TEST(RunResult, AStopReachesTheProcessThatTakesTheRunOverAfterIt) {
    std::unique_ptr<platform::RunResultReader> reader = platform::RunResultReader::Open();
    ASSERT_TRUE(reader);
    std::raise(SIGTERM); // recorded by the handlers Open put in place, passed on by Wait
    // The process traps the stop before it announces itself, as the wizard does.
    ASSERT_TRUE(platform::HandOverRun(
        "/bin/bash",
        "-c \"trap 'kill $!; echo =3 >&$RINNOVO_RESULT_FD; exit 3' TERM; echo ^$$ >&$RINNOVO_RESULT_FD; "
        "sleep 60 {RINNOVO_RESULT_FD}>&- & wait $!\"",
        "/"));
    EXPECT_EQ(reader->Wait(), 3);
    EXPECT_EQ(reader->StopReceived(), SIGTERM);
    EXPECT_TRUE(reader->TakenOverByAnother());

    reader = platform::RunResultReader::Open();
    std::raise(SIGINT);
    ASSERT_TRUE(platform::HandOverRun("/bin/true", "", "/"));
    EXPECT_EQ(reader->Wait(), std::nullopt);
    EXPECT_EQ(reader->StopReceived(), SIGINT);
    EXPECT_FALSE(reader->TakenOverByAnother()) << "no process was there to be told";
}
