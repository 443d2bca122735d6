#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "wizard/Wizard.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct WizardStartup : ::testing::Test {
    WizardStartup() {
        std::filesystem::create_directories(programFolder);
        std::filesystem::copy_file(NOLVOUPDATE_EXE, executable);
        dir.Write("rinnovo.ini", "[Deploy]\nProductCode=AB-12\nFtpPassword=hidden\n", 0600);
    }
    ~WizardStartup() override { chdir("/"); }

    Wizard::StartOutcome Start(std::vector<std::string> parameters = {"MIRROREXE"}) {
        wizard = std::make_unique<Wizard>(Wizard::Context{state, nolvoReg, registry, view, log, clock,
                                                          formats, executable, dir.File("rinnovo.ini"),
                                                          std::move(parameters)});
        return wizard->FormCreate();
    }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    std::string programFolder = dir.File("Velmar");
    std::string executable = programFolder + "/~NolvoUpdate.EXE";
    platform::SettingsStore store{dir.File("user.reg"), dir.File("system.reg")};
    Registry registry{store};
    GlobalState state;
    TNolvoReg nolvoReg;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    std::unique_ptr<Wizard> wizard;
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
    dir.Write("Velmar/Nolvoupdate.DEBUG", "");
    dir.Write("Velmar/NolvoUpdate.ini", "UseVezEvovaza=1\r\n");
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.caption, std::string("Velmar - Rinnovo (DEBUG) ") + RINNOVO_VERSION_TEXT + ".VezEvovaza");
    EXPECT_TRUE(view.debugBoxVisible);
}

TEST_F(WizardStartup, ASecondWizardEndsAtOnce) {
    auto held = platform::SingleInstanceLock::TryAcquire("PiloUPD");
    ASSERT_TRUE(held);
    EXPECT_EQ(Start(), Wizard::StartOutcome::EndProcess);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"Programma già aperto"}));
    EXPECT_TRUE(view.caption.empty()) << "nothing else is done";
}

TEST_F(WizardStartup, AStartupFailureIsShownAndTheWindowStillOpens) {
    std::filesystem::rename(executable, programFolder + "/~~NolvoUpdate.EXE");
    executable = programFolder + "/~~NolvoUpdate.EXE";
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.errors,
              (std::vector<std::string>{
                  "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico."}));
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpInizia);
    EXPECT_TRUE(view.caption.empty()) << "the remaining steps are skipped";
}

TEST_F(WizardStartup, AMissingDeploymentFileIsShown) {
    std::filesystem::remove(dir.File("rinnovo.ini"));
    ASSERT_EQ(Start(), Wizard::StartOutcome::Running);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("non trovato"), std::string::npos);
}

TEST_F(WizardStartup, AScriptsFolderThatCannotBeCreatedEndsTheProgram) {
    dir.Write("Velmar/SQL", "a file in the way");
    EXPECT_EQ(Start(), Wizard::StartOutcome::EndProcess);
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"Impossibile creare la directory \"" + programFolder + "/SQL\""}));
}

TEST_F(WizardStartup, ParametersArePositional) {
    // The direct start after a self-update asks for the backup first; refused, it closes.
    view.dialogResults = {DialogResult::Cancel};
    ASSERT_EQ(Start({"MIRROREXE", "FTPDIRECT", "a"}), Wizard::StartOutcome::Running);
    EXPECT_EQ(view.closeRequests, 1) << "no connection without the backup confirmed";
    EXPECT_EQ(wizard->Parameter(1), "MIRROREXE");
    EXPECT_EQ(wizard->Parameter(2), "FTPDIRECT");
    EXPECT_EQ(wizard->Parameter(4), "");
}
