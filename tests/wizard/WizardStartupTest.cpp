/*
 * Starts the wizard under different parameters, deployment files and folders, and checks whether
 * the window opens, opens with an error or does not open at all. A test prepares the files and the
 * scripted answers, calls Start, which makes a new wizard and runs FormCreate, and then reads the
 * view and the wizard's state. A second instance or an impossible scripts folder gives EndProcess
 * and a message; the other failures give Running, with the reason in the view's errors. The view
 * outlives the single wizard, so a test that starts more than once has to clear what it counts.
 */
#include "common/RegionalFormats.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct WizardStartup : ::testing::Test {
    WizardStartup() {
        std::filesystem::create_directories(programFolder);
        std::filesystem::copy_file(NOLVOUPDATE_EXE, executable);
        // The password is a word that the log check of the first test can search for.
        dir.Write("rinnovo.ini", DeployFileText({{"FtpPassword", "hidden"}}), 0600);
    }
    // Leaves the temporary folder before dir, a member, is destroyed.
    ~WizardStartup() override { chdir("/"); }

    // Makes a new wizard on the same view, state and clock and returns what FormCreate answers.
    // The parameters do not include the program's name: the first one given is Parameter(1). A
    // pointer to the wizard of an earlier call must not be used afterwards.
    Wizard::StartOutcome Start(std::vector<std::string> parameters = {"MIRROREXE"}) {
        wizard =
            &session.MakeWizard(view, executable, std::move(parameters)); // the one before and its lock go
        return wizard->FormCreate();
    }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    std::string programFolder = dir.File("Velmar");
    // The name with one "~" is accepted at start-up; the test that renames the file to two expects
    // the refusal.
    std::string executable = programFolder + "/~NolvoUpdate.EXE";
    ScriptedView view;
    FakeClock clock;
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    Wizard* wizard = nullptr;
};

} // namespace

TEST_F(WizardStartup, OpensOnTheFirstPageWithCaptionListsAndSettings) {
    ASSERT_EQ(Start({"MIRROREXE"}), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.caption, std::string("Velmar - Rinnovo ") + RINNOVO_VERSION_TEXT);
    EXPECT_EQ(view.applicationTitle, "Velmar Rinnovo");
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpInizia);
    EXPECT_EQ(view.headerTitle, "Benvenuti!");
    EXPECT_EQ(view.headerDetails, "Benvenuti in Rinnovo. Rinnovo procederà come segue:");
    EXPECT_EQ(view.progress["pbarDB"], 0);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(std::filesystem::is_directory(programFolder + "/SQL"));
    WizardState& wizardState = wizard->State();
    EXPECT_EQ(wizardState.ProductCode, "AB-12");
    EXPECT_EQ(wizardState.GroupNames.Value("0"), "-");
    EXPECT_FALSE(wizardState.PrivateGroupNames.Value("1073741824").empty());
    EXPECT_FALSE(wizardState.ComputerName.empty());
    for (const std::string& line : view.resultLines)
        EXPECT_EQ(line.find("hidden"), std::string::npos) << "no secret in the log";
}

TEST_F(WizardStartup, DebugAndModuleStoreShowInTheCaption) {
    // An empty file is enough: its presence gives "(DEBUG)" in the caption and shows the debug
    // box, while the setting in the next file adds ".VezEvovaza" after the version.
    dir.Write("Velmar/Nolvoupdate.DEBUG", "");
    dir.Write("Velmar/NolvoUpdate.ini", "UseVezEvovaza=1\r\n");
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.caption, std::string("Velmar - Rinnovo (DEBUG) ") + RINNOVO_VERSION_TEXT + ".VezEvovaza");
    EXPECT_TRUE(view.debugBoxVisible);
}

TEST_F(WizardStartup, ASecondWizardEndsAtOnce) {
    // The lock lasts as long as this variable, so it has to stay in scope across Start. Both
    // attempts come from the same process, and the second must still be refused.
    auto held = platform::SingleInstanceLock::TryAcquire("PiloUPD");
    ASSERT_TRUE(held);
    EXPECT_EQ(Start(), Wizard::StartOutcome::EndProcess);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"Programma già aperto"}));
    EXPECT_TRUE(view.caption.empty()) << "nothing else is done";
}

TEST_F(WizardStartup, AStartupFailureIsShownAndTheWindowStillOpens) {
    const std::string refusal =
        "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico.";
    std::filesystem::rename(executable, programFolder + "/~~NolvoUpdate.EXE");
    // Start passes this member on, so it has to follow the renamed file.
    executable = programFolder + "/~~NolvoUpdate.EXE";
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.errors, (std::vector<std::string>{refusal}));
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpInizia);
    EXPECT_TRUE(view.caption.empty()) << "the remaining steps are skipped";
    EXPECT_TRUE(wizard->StartupFailed());
    // "Avanti >" says the same reason, not another one.
    try {
        wizard->BtnDownloadClick();
        ADD_FAILURE() << "the server check started";
    } catch (const RinnovoError& error) {
        EXPECT_EQ(error.what(), refusal);
    }
}

TEST_F(WizardStartup, WithoutTheSettingsAnInstallationMustGiveTheServerCheckDoesNotStart) {
    // One round of the loop: `left` holds the settings changed in the deployment file, `named` the
    // list of names the error must give. The second case expects the host before the user and the
    // password, although the map sorts them the other way round, so the order is the program's
    // own.
    struct Case {
        std::map<std::string, std::string> left;
        const char* named; // empty: nothing missing
    } cases[] = {
        {{{"ProductCode", ""}}, "ProductCode"},
        {{{"FtpUser", ""}, {"FtpPassword", ""}, {"UpdateServerHost", ""}},
         "UpdateServerHost, FtpUser, FtpPassword"},
        {{{"UpdateSigningKey", ""}}, "UpdateSigningKey"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        dir.Write("rinnovo.ini", DeployFileText(c.left), 0600);
        // The view is shared by all the rounds; errors or lines left from the previous one would
        // spoil the count of 1 and the search for a connection below.
        view.errors.clear();
        view.resultLines.clear();
        ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
        // The first character is 0 only for the empty name, so a failed start is expected exactly
        // in the cases that name something.
        EXPECT_EQ(wizard->StartupFailed(), *c.named != 0) << c.named;
        EXPECT_EQ(view.caption.empty(), false) << "the start-up goes on to the end";
        std::string refusal;
        // The refusal must be caught before the general exception, or its text would be lost. In
        // the complete case either kind may arrive, and the text is not looked at.
        try {
            wizard->BtnDownloadClick();
        } catch (const RinnovoError& error) {
            refusal = error.what();
        } catch (const std::exception&) {
            // The complete installation gets through to its server, which is not there.
        }
        if (*c.named == 0) {
            EXPECT_TRUE(view.errors.empty()) << view.errors.front();
            EXPECT_TRUE(std::any_of(
                view.resultLines.begin(), view.resultLines.end(),
                [](const std::string& line) { return line.find("Connessione a") != std::string::npos; }))
                << "the check started";
            continue;
        }
        ASSERT_EQ(view.errors.size(), 1u) << c.named;
        // The colon before and the full stop after enclose the whole list: ": ProductCode." is not
        // found in ": ProductCode, FtpUser.", so a name too many fails as well as one too few.
        EXPECT_NE(view.errors[0].find(std::string(": ") + c.named + "."), std::string::npos)
            << view.errors[0];
        EXPECT_NE(view.errors[0].find(dir.File("rinnovo.ini")), std::string::npos);
        EXPECT_EQ(refusal, view.errors[0]) << "Avanti says which settings are missing";
        for (const std::string& line : view.resultLines)
            EXPECT_EQ(line.find("Connessione a"), std::string::npos) << "no connection attempted: " << line;
    }
}

TEST_F(WizardStartup, AMissingDeploymentFileIsShownOnceAndStopsTheCheck) {
    // The fixture has already written the file, so it is removed here before the start.
    std::filesystem::remove(dir.File("rinnovo.ini"));
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("non trovato"), std::string::npos);
    EXPECT_FALSE(view.caption.empty()) << "the caption is still set";
    EXPECT_THROW(wizard->BtnDownloadClick(), RinnovoError);
}

TEST_F(WizardStartup, AFailedDirectStartIsShownAndLeavesTheWindowOnThePageReached) {
    // The catalogue is listed but cannot be fetched: the direct start fails on the connection page.
    UpdateServerSandbox sandbox;
    // The sandbox lists UpdProg.txt but fails to deliver it, so the connection itself succeeds and
    // the error comes from the download that follows.
    sandbox.SetFaults({{"missing", {"UpdProg.txt"}}});
    std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
    dir.Write("rinnovo.ini", DeployFileText(values), 0600);
    view.checked["cbPassiveMode"] = true;
    view.dialogResults = {DialogResult::Ok}; // the backup memorandum
    ASSERT_EQ(Start({"MIRROREXE", "FTPDIRECT"}), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.errors, (std::vector<std::string>{"Impossibile scaricare la directory di aggiornamento"}));
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpConnessione);
    EXPECT_TRUE(wizard->StartupFailed());

    // Without a server the connection fails: the error of the next step is shown, not raised.
    dir.Write("rinnovo.ini", DeployFileText(), 0600);
    // Without this the first start's error would still be there and the count below would be 2.
    // The answer is queued again because the second start asks about the backup too.
    view.errors.clear();
    view.dialogResults = {DialogResult::Ok};
    ASSERT_EQ(Start({"MIRROREXE", "FTPDIRECT"}), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpRisultati) << "the failed connection's page";
}

TEST_F(WizardStartup, AScriptsFolderThatCannotBeCreatedEndsTheProgram) {
    // A regular file with the folder's name makes its creation fail whatever rights the user
    // running the test has.
    dir.Write("Velmar/SQL", "a file in the way");
    EXPECT_EQ(Start(), Wizard::StartOutcome::EndProcess);
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"Impossibile creare la directory \"" + programFolder + "/SQL\""}));
}

TEST_F(WizardStartup, ParametersArePositional) {
    // The direct start after a self-update asks for the backup first; refused, it closes.
    view.dialogResults = {DialogResult::Cancel};
    // The outcome is still Running after the refusal: closing is a request made to the view, not a
    // result of FormCreate. Three parameters are given, so Parameter(4) lies past the end and must
    // read as empty.
    ASSERT_EQ(Start({"MIRROREXE", "FTPDIRECT", "a"}), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.closeRequests, 1) << "no connection without the backup confirmed";
    EXPECT_EQ(wizard->Parameter(1), "MIRROREXE");
    EXPECT_EQ(wizard->Parameter(2), "FTPDIRECT");
    EXPECT_EQ(wizard->Parameter(4), "");
}
