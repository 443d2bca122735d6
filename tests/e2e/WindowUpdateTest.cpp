// A whole update in the window, as an operator starts it and clicks through it: the built
// NolvoUpdate.EXE from the program folder of a complete installation, on Qt's VNC platform (a
// screen with no display behind it, which the test watches and clicks on from outside, as a
// remote operator would); the launcher, the mirror, the wizard's window, its dialogs, from the
// first page to the results page; afterwards, what the run left behind.
#include "Installation.h"
#include "RfbClient.h"
#include "RunChecks.h"
#include "WizardPictures.h"
#include "support/EventWaits.h"
#include "support/FirebirdServer.h"

#include <csignal>
#include <filesystem>
#include <sys/inotify.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The operator's clicks from the first page to "INIZIA", each once what it is meant for shows.
void ClickThroughToTheRun(RfbClient& screen, WizardPictures& pictures, const Installation& installation) {
    const Landmark clicks[] = {
        pictures.Page(WizardPage::nbpInizia, "BtnDownload"),
        pictures.BackupMemorandum(),
        pictures.Communication(),
        pictures.Page(WizardPage::nbpNoteAgg, "btnNoteAggNext"),
        pictures.Page(WizardPage::nbpAggOpzionali, "btnAggOpzionaliNext"),
    };
    for (const Landmark& click : clicks)
        ASSERT_TRUE(ClickWhenShown(screen, click, 60s)) << installation.Terminal();
}

} // namespace

TEST(WindowUpdate, FromTheFirstPageToTheResultsPageByClicks) {
    Installation installation;
    WizardPictures pictures;
    std::set<std::string> temporaryBefore = TemporaryEntries();
    int port = FreeLoopbackPort();

    pid_t launcher =
        installation.Start({}, {{"QT_QPA_PLATFORM", "vnc:size=800x600:port=" + std::to_string(port)}});
    EXPECT_EQ(Installation::Wait(launcher), 0)
        << "in front of the window the launcher ends once the mirror runs\n"
        << installation.Terminal();
    RfbClient screen(port, 20s);
    ClickThroughToTheRun(screen, pictures, installation);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(ClickWhenShown(screen, pictures.Page(WizardPage::nbpRisultati, "btnFine"), 60s))
        << installation.Terminal();
    ASSERT_TRUE(WaitForTheEnd(screen, 60s)) << installation.Terminal();
    EXPECT_TRUE(installation.WaitUntilNoWizardRuns()) << installation.Terminal();

    ExpectACompleteUpdate(installation);
    ExpectNoSecretAnywhere(installation, temporaryBefore);
}

// SIGTERM to the wizard in the window while the run stops the services, as a shutdown sends it:
// the run stops as "Interrompi" stops it, with nobody to answer, starts the services again and
// ends; nothing of the installation changed, so the suite is unlocked.
TEST(WindowUpdate, AStopSignalDuringTheRunStartsTheServicesAgainAndEnds) {
    Installation installation(SlowStoppingServices());
    WizardPictures pictures;
    int port = FreeLoopbackPort();
    FolderWatch programFolder(installation.dir.File("Velmar"));

    pid_t launcher =
        installation.Start({}, {{"QT_QPA_PLATFORM", "vnc:size=800x600:port=" + std::to_string(port)}});
    EXPECT_EQ(Installation::Wait(launcher), 0) << installation.Terminal();
    RfbClient screen(port, 20s);
    ClickThroughToTheRun(screen, pictures, installation);
    if (HasFatalFailure())
        return;
    // The run has written what it owes the services: it is about to stop the first one.
    ASSERT_TRUE(programFolder.WaitForEvent("Rinnovo-services.txt", IN_MOVED_TO));
    std::vector<pid_t> wizard = installation.ProgramProcesses();
    ASSERT_EQ(wizard.size(), 1u);
    kill(wizard[0], SIGTERM);
    EXPECT_TRUE(installation.WaitUntilNoWizardRuns());

    for (const char* service : {"srvVelmarDBService", "srvVelmarQuimboServer"})
        EXPECT_EQ(installation.ServiceState(service), "active") << service;
    EXPECT_FALSE(std::filesystem::exists(installation.Program("Rinnovo-services.txt")));
    EXPECT_FALSE(std::filesystem::exists(installation.Program("NolvoUpdate.lock")));
    nlohmann::json report = RunReportOf(installation);
    EXPECT_EQ(report.value("outcome", ""), "stopped") << report.dump(2);
    EXPECT_EQ(report.value("filesReplaced", nlohmann::json::array()), nlohmann::json::array())
        << report.dump(2);
    EXPECT_EQ(installation.RecordedLevels("ALFA"), "DB 1, DB 2, TXT 3");
}
