/*
 * Drives UpdateLog with a fixed clock and a scripted view, then compares the log files' bytes with
 * the lines the view received. LogMessage stamps a message and sends it to the file and the
 * results box, and in debug mode to the debug box; AppendErrorsLog writes bare lines to a separate
 * file.
 */
#include "common/UpdateLog.h"
#include "common/RinnovoError.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

struct UpdateLogFixture : ::testing::Test {
    UpdateLogFixture() {
        // This body runs after `log` is built, so the tests rely on UpdateLog reading the folder
        // and the clock when a message is logged.
        state.ProgramFolder = dir.Path() + "/";
        // 20/12/2026 19:44:33 local time
        std::tm local{};
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
        local.tm_year = 126;
        local.tm_mon = 11;
        local.tm_mday = 20;
        local.tm_hour = 19;
        local.tm_min = 44;
        local.tm_sec = 33;
        // Lets mktime work out whether daylight saving time applies.
        local.tm_isdst = -1;
        clock.now = std::chrono::system_clock::from_time_t(mktime(&local));
    }

    TempDir dir;
    GlobalState state;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    // Declared last because members are initialised in declaration order and this one takes the
    // others.
    UpdateLog log{state, view, clock, formats};
};

} // namespace

TEST_F(UpdateLogFixture, EachMessageIsTimeStampedIntoTheFileAndTheResultsBox) {
    log.LogMessage("Connessione in corso");
    log.LogMessage("");
    // One message is one entry, stamped once even when it holds a line break.
    log.LogMessage("riga uno\r\nriga due");
    EXPECT_EQ(dir.Read("Rinnovo.log"), "20/12/2026 19:44:33 Connessione in corso\r\n20/12/2026 19:44:33 \r\n"
                                       "20/12/2026 19:44:33 riga uno\r\nriga due\r\n");
    EXPECT_EQ(view.resultLines.size(), 3u);
    EXPECT_EQ(view.resultLines[1], "20/12/2026 19:44:33 ");
    EXPECT_TRUE(view.debugLines.empty()) << "the debug box gets nothing outside debug mode";
}

TEST_F(UpdateLogFixture, ASecondRunAppendsAndDebugModeFillsTheDebugBox) {
    dir.Write("Rinnovo.log", "earlier run\r\n");
    state.DebugMode = true;
    log.LogMessage("DEBUG: città");
    EXPECT_EQ(dir.Read("Rinnovo.log"), "earlier run\r\n20/12/2026 19:44:33 DEBUG: citt\xE0\r\n");
    EXPECT_EQ(view.debugLines, (std::vector<std::string>{"20/12/2026 19:44:33 DEBUG: città"}));
}

TEST_F(UpdateLogFixture, ALogThatCannotBeWrittenRaisesAndLeavesTheBoxesAlone) {
    dir.Write("Rinnovo.log/blocked", ""); // a folder in the log's place
    // With debug mode on, a successful call would fill both boxes, so the empty debug box below
    // means something.
    state.DebugMode = true;
    EXPECT_THROW(log.LogMessage("x"), RinnovoError);
    EXPECT_TRUE(view.resultLines.empty());
    EXPECT_TRUE(view.debugLines.empty());
}

TEST_F(UpdateLogFixture, ErrorLinesGoToTheErrorsLogWithoutTimeStamps) {
    log.AppendErrorsLog({});
    EXPECT_EQ(dir.Read("RinnovoErrors.log"), "");
    log.AppendErrorsLog({"VELMAR: script 000042 fallito", "PC2 saltato"});
    EXPECT_EQ(dir.Read("RinnovoErrors.log"), "VELMAR: script 000042 fallito\r\nPC2 saltato\r\n");
}
