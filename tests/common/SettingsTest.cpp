/*
 * Checks how the updater takes in its settings: registry values, the debug flag file, the ini file
 * and the scripts folder. The fixture keeps the stores and files in a temporary folder.
 * LoadSettings takes the program folder from the path of the executable, makes it the current
 * folder of the whole process, and fills the state and the scripted view. The other functions work
 * from state.ProgramFolder, so tests that do not load first set it by hand, with the slash at its
 * end.
 */
#include "common/Settings.h"
#include "common/RinnovoError.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct SettingsFixture : ::testing::Test {
    // LoadSettings refuses a folder it cannot enter, so this one must exist before a test loads.
    SettingsFixture() { std::filesystem::create_directories(programFolder); }
    // This body runs before the members are destroyed, so the process has left the program folder
    // by the time dir goes.
    ~SettingsFixture() override { chdir("/"); }

    void WriteMachineStore(const std::string& values) {
        dir.Write("reg/system.reg",
                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]\n" + values);
    }
    void WriteUserStore(const std::string& values) {
        dir.Write("reg/user.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n" + values);
    }
    void Load(const std::string& exeName = "~NolvoUpdate.EXE") {
        LoadSettings(state, registry, view, programFolder + "/" + exeName);
    }
    std::string StoredAliases() {
        // The default tells a value that is missing from one that is stored empty.
        return registry.RegReadString(false, "Settings", "AliasesToUpdate", "<none>");
    }

    // dir must stay first, as the paths below are built from it; registry and log are likewise
    // made from members declared before them.
    TempDir dir;
    std::string programFolder = dir.File("Velmar");
    platform::SettingsStore store{dir.File("reg/user.reg"), dir.File("reg/system.reg")};
    Registry registry{store};
    GlobalState state;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
};

} // namespace

TEST_F(SettingsFixture, ProgramFolderBecomesCurrentAndPassiveModeDefaultsToOn) {
    Load();
    EXPECT_EQ(state.ProgramFolder, programFolder + "/");
    // The current path comes with links resolved, so the expected one is resolved too.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(programFolder));
    EXPECT_TRUE(view.checked["cbPassiveMode"]);
    WriteUserStore("\"Rinnovo.FTPPassiveMode\"=dword:00000000\n");
    Load();
    EXPECT_FALSE(view.checked["cbPassiveMode"]);
}

TEST_F(SettingsFixture, UnopenableStoreClearsThePassiveModeBox) {
    dir.Write("reg/user.reg", "this is not a registry file");
    Load();
    // A store that cannot be read gives false rather than the default, which is on.
    EXPECT_FALSE(view.checked["cbPassiveMode"]);
}

TEST_F(SettingsFixture, AliasesDropQuestionMarksAndAreSeededOnce) {
    WriteMachineStore("\"AliasesToUpdate\"=\"ALFA,?,BETA\"\n");
    Load();
    EXPECT_EQ(state.ConfiguredAliases, "ALFA,BETA");
    EXPECT_EQ(StoredAliases(), "ALFA,?,BETA") << "a stored value that is not empty is not rewritten";
}

TEST_F(SettingsFixture, KnownDatabasesSeedTheMachineValue) {
    WriteUserStore("\"KnownDatabases\"=\"X\"\n");
    // With no machine value, the user's list is used and also written to the machine store.
    Load();
    EXPECT_EQ(state.ConfiguredAliases, "X");
    EXPECT_EQ(StoredAliases(), "X");
}

TEST_F(SettingsFixture, AnAliasListWithANulIsAStoreThatDoesNotParse) {
    // The NUL is added as a string of its own, because a literal joined to a string would end at
    // it.
    WriteMachineStore("\"AliasesToUpdate\"=\"DEMO1" + std::string(1, '\0') + "DEMO2\"\n");
    std::string stored = dir.Read("reg/system.reg");
    WriteUserStore("\"KnownDatabases\"=\"X\"\n");
    std::vector<std::string> problems;
    registry.SetProblemReporter([&](const std::string& problem) { problems.push_back(problem); });
    Load();
    // The machine value cannot be read and comes back empty, so the user's list is used, as when
    // seeding; the broken file must still stay as it is.
    EXPECT_EQ(state.ConfiguredAliases, "X");
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems.front().find("non è valido (riga 3: carattere NUL non ammesso)"), std::string::npos)
        << problems.front();
    EXPECT_EQ(dir.Read("reg/system.reg"), stored) << "a store that does not parse is never overwritten";
}

TEST_F(SettingsFixture, RefusesACopyOfACopyAndAFolderItCannotEnter) {
    try {
        Load("~~NolvoUpdate.EXE");
        FAIL();
    } catch (const RinnovoError& error) {
        EXPECT_STREQ(error.what(),
                     "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico.");
    }
    try {
        LoadSettings(state, registry, view, dir.File("gone/~NolvoUpdate.EXE"));
        FAIL();
    } catch (const RinnovoError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Impossibile accedere alla cartella \"" + dir.File("gone/") + "\".");
    }
}

TEST_F(SettingsFixture, DebugFlagFile) {
    // The name matches without regard to case but the value does not, so "scarica=s" leaves the
    // download flag off. Debug mode itself needs no content: an empty file turns it on.
    struct Case {
        const char* content;
        bool debugDownload;
    } cases[] = {
        {"scarica=s\r\n", false}, {"SCARICA=S\r\n", true}, {"", false}, {"rumore\r\nscarica=S", true}};
    state.ProgramFolder = programFolder + "/";
    for (const Case& c : cases) {
        dir.Write("Velmar/Nolvoupdate.DEBUG", c.content);
        // Emptied for each case, so after the loop the view holds the lines of the last one, whose
        // "rumore" has no "=".
        view.resultLines.clear();
        ReadDebugFlagFile(state, view, log);
        EXPECT_TRUE(state.DebugMode);
        EXPECT_TRUE(view.debugBoxVisible);
        EXPECT_EQ(state.DebugDownload, c.debugDownload) << c.content;
        ASSERT_FALSE(view.resultLines.empty());
        EXPECT_NE(
            view.resultLines.back().find(c.debugDownload ? "FDEBUGDOWNLOAD=True" : "FDEBUGDOWNLOAD=False"),
            std::string::npos);
    }
    EXPECT_NE(view.resultLines.front().find("Riga senza \"=\" ignorata"), std::string::npos)
        << "an odd line is reported, not lost silently";
    std::filesystem::remove(dir.File("Velmar/Nolvoupdate.DEBUG"));
    dir.Write("Velmar/NOLVOUPDATE.debug", "");
    ReadDebugFlagFile(state, view, log);
    EXPECT_TRUE(state.DebugMode) << "the name is matched without regard to case";
    std::filesystem::remove(dir.File("Velmar/NOLVOUPDATE.debug"));
    ReadDebugFlagFile(state, view, log);
    // Without the file the mode is switched off again, not left as it was.
    EXPECT_FALSE(state.DebugMode);
    EXPECT_FALSE(view.debugBoxVisible);
}

TEST_F(SettingsFixture, UpdaterIni) {
    // "-1" counts as true, and so does "true" in capitals, but "yes" does not. In the last case
    // the server's line stands under "[Section]" instead of "[Rinnovo]" and is still read.
    struct Case {
        const char* line;
        bool flag;
    } cases[] = {{"UseVezEvovaza=1", true},  {"UseVezEvovaza=true", true}, {"usevezevovaza=TRUE", true},
                 {"UseVezEvovaza=-1", true}, {"UseVezEvovaza=yes", false}, {"UseVezEvovaza=0", false},
                 {"UseVezEvovaza=", false},  {"[Section]", false}};
    state.ProgramFolder = programFolder + "/";
    for (const Case& c : cases) {
        dir.Write("Velmar/NolvoUpdate.ini",
                  std::string("[Rinnovo]\r\n") + c.line + "\r\nVezEvovazaServer=srv01\r\n");
        // Set to the opposite, so that the result must come from the reading; the last case shows
        // that a missing line gives false.
        state.UseVezEvovaza = !c.flag;
        ReadUpdaterIni(state, log);
        EXPECT_EQ(state.UseVezEvovaza, c.flag) << c.line;
        EXPECT_EQ(state.VezEvovazaServer, "srv01");
    }
}

TEST_F(SettingsFixture, ScriptsFolderIsCreatedOrReportedImpossible) {
    state.ProgramFolder = programFolder + "/";
    std::string problem;
    EXPECT_TRUE(EnsureScriptsFolder(state, problem)) << problem;
    EXPECT_TRUE(std::filesystem::is_directory(programFolder + "/SQL"));
    EXPECT_TRUE(EnsureScriptsFolder(state, problem)) << "an existing folder is fine";
    std::filesystem::remove(programFolder + "/SQL");
    // A file under the folder's name makes creating the folder impossible.
    dir.Write("Velmar/SQL", "a file in the way");
    EXPECT_FALSE(EnsureScriptsFolder(state, problem));
    EXPECT_EQ(problem, "Impossibile creare la directory \"" + programFolder + "/SQL\"");
}
