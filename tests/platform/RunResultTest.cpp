#include "platform/RunResult.h"
#include "platform/Process.h"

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
