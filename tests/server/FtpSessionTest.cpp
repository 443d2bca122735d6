/*
 * Tests the FTP session against a sandbox update server that misbehaves through named faults. The
 * fixture connects before each test body; a test then sets faults, changes folder, downloads, and
 * checks both the returned result and the Italian text that reached the scripted view through the
 * update log. The folder entered on the server carries over to the downloads that follow, which
 * name files without a path.
 */
#include "server/FtpSession.h"

#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "platform/FtpClient.h"
#include "support/FakeClock.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <gtest/gtest.h>

namespace {

// The wizard's FTP session with the sandbox update server, connected in /Updates/Velmar.
struct FtpSessionTest : ::testing::Test {
    FtpSessionTest() {
        state.ProgramFolder = dir.Path() + "/";
        UseSandbox(wizardState.Deploy, sandbox);
        view.checked["cbPassiveMode"] = true;
        ftp.DoConnectFTP();
    }

    std::string LogText() const { return view.ResultText(); }
    bool Logged(const std::string& message) const {
        // The newline pins the message to the end of a line; whatever stands before it on that
        // line is ignored.
        return LogText().find(message + "\n") != std::string::npos;
    }

    // Members are built in this order, and log and ftp are made from the ones above them, so
    // anything they take has to be declared earlier.
    UpdateServerSandbox sandbox;
    TempDir dir;
    GlobalState state;
    WizardState wizardState;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    platform::FtpClient client;
    FtpSession ftp{{state, wizardState, view, log, client}};
};

} // namespace

// Servers word their 550 replies differently: the code alone says that a folder or a file is not
// there.
TEST_F(FtpSessionTest, A550ReplyIsAMissingFolderOrFileWhateverItsText) {
    for (bool otherTexts : {false, true}) {
        sandbox.SetFaults({{"other_550_texts", otherTexts}, {"missing", {"VELMAR.EXE"}}});
        // Lines left from the first pass would satisfy the second pass's checks.
        view.resultLines.clear();
        EXPECT_FALSE(ftp.ChangeDirOnHost("/Updates/Nope")) << otherTexts;
        EXPECT_TRUE(Logged("Non esiste la directory \"/Updates/Nope\" sul server.")) << LogText();
        ASSERT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar")) << otherTexts;
        EXPECT_FALSE(ftp.DownloadFile("VELMAR.EXE", dir.File("VELMAR.EXE"))) << otherTexts;
        EXPECT_TRUE(Logged("File \"VELMAR.EXE\" non trovato sul server")) << LogText();
        // Without a size nothing is retrieved, and a missing busy marker is no news.
        EXPECT_FALSE(ftp.DownloadFile("_busy.inf", dir.File("_busy"))) << otherTexts;
        EXPECT_EQ(LogText().find("_busy"), std::string::npos) << LogText();
        for (const RecordedCommand& command : sandbox.Commands())
            EXPECT_FALSE(command.cmd == "RETR" && command.arg.find("_busy") != std::string::npos);
        EXPECT_TRUE(ftp.DownloadFile("Contab.EXE", dir.File("Contab.EXE"))) << otherTexts;
    }
}

TEST_F(FtpSessionTest, AFailedTransferIsLoggedWithTheFilesName) {
    // The transfer is cut once under way, so the reply is 426 and not the 550 of a missing file.
    sandbox.SetFaults({{"drop_after", {{"VELMAR.EXE", 10}}}});
    ASSERT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
    EXPECT_FALSE(ftp.DownloadFile("VELMAR.EXE", dir.File("VELMAR.EXE")));
    EXPECT_TRUE(Logged(
        "Trasferimento del file \"VELMAR.EXE\" non riuscito: 426 Connection closed; transfer aborted."))
        << LogText();
}
