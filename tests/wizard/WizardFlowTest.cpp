// The wizard from its start to the notes page, as the operator's "Avanti >" runs it: the sandbox
// update server with the sample release, two real databases behind its notes level, the scripted
// view answering.
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Takes the bytes as they are, with no line-end translation; a file that cannot be opened gives an
// empty string, so the caller's search in the text fails instead of the read.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order they are declared, before the constructor's body: dir comes first
// because runtime and session take its path, and both databases exist by the time the body writes
// their paths into the aliases file.
struct WizardFlow : ::testing::Test {
    WizardFlow() {
        std::filesystem::create_directories(dir.File("Velmar"));
        dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
        dir.Write("Velmar/VelmarAliases.ini", "[ALFA]\r\nDatabase=" + alfa.Path() +
                                                  "\r\nSQLDIALECT=3\r\n[BETA]\r\nDatabase=" + beta.Path() +
                                                  "\r\nSQLDIALECT=3\r\n");
        // The aliases stand here in the reverse of the order the test expects in UpdateAliases, so
        // a plain copy of this value would not pass.
        dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                                "\r\n\"AliasesToUpdate\"=\"BETA,ALFA\"\r\n");
        dir.Write("rinnovo.ini", DeployFileText(SandboxDeployValues(sandbox)), 0600);
        clock.now = std::chrono::system_clock::now();
        session.InstallGroups(1, 4);
    }
    // This body runs before the members are destroyed, so the process has left the temporary
    // folder when dir goes.
    ~WizardFlow() override { chdir("/"); }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    UpdateServerSandbox sandbox;
    // The second numbers, 3 and 5, are the notes levels: the lower one, 3, decides from where the
    // notes are listed.
    TestDatabase alfa{FixtureOptions{10, 3}};
    TestDatabase beta{FixtureOptions{10, 5}};
    ScriptedView view;
    FakeClock clock;
    WizardHarness session{dir.Path(), clock};
};

} // namespace

TEST_F(WizardFlow, AvantiReachesTheNotesOfEveryDatabase) {
    view.checked["cbPassiveMode"] = true;
    view.dialogResults = {DialogResult::Ok}; // the backup memorandum
    Wizard& wizard = session.MakeWizard(view, dir.File("Velmar/NolvoUpdate.EXE"), {"MIRROREXE"});
    ASSERT_EQ(wizard.FormCreate(), Wizard::StartOutcome::Running);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(view.errors.empty()) << view.errors.front();
    wizard.BtnDownloadClick();

    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg);
    EXPECT_EQ(view.headerTitle, "Aggiornamenti disponibili");
    EXPECT_EQ(wizard.State().UpdateAliases, (std::vector<std::string>{"ALFA", "BETA"}));
    // Stops the test here when there is no page, since the path is read next and copied at the
    // end.
    ASSERT_FALSE(view.notesPage.empty());
    std::string page = Read(view.notesPage);
    EXPECT_NE(page.find("<"), std::string::npos) << "an HTML page";
    EXPECT_FALSE(wizard.State().NotesPage.empty())
        << "the notes from the lowest level read (3) on are listed";
    EXPECT_TRUE(view.loggedOnShown.empty()) << "nobody else uses the databases";

    // The screenshot job shows this very page in the window.
    if (const char* folder = std::getenv("RINNOVO_SCREENSHOT_DIR"))
        std::filesystem::copy_file(view.notesPage, std::string(folder) + "/notes-page.html",
                                   std::filesystem::copy_options::overwrite_existing);
}
