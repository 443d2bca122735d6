/*
 * Checks the search for program files that some process holds open, and the dialog that lets the
 * user retry, ignore or abort. File holders keep real files in a temporary folder in use, while a
 * scripted view supplies the answers and records the lists, messages and log lines. The listing is
 * tested first, then the check that repeats it after a retry until the user decides or nothing is
 * held.
 */
#include "programs/LockedFiles.h"

#include "common/RegionalFormats.h"
#include "common/RinnovoError.h"
#include "support/FakeClock.h"
#include "support/FileHolder.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A program folder with the run's log, a program, a module folder and a file beside the folder.
struct LockedFilesFixture : ::testing::Test {
    LockedFilesFixture() {
        dir.Write("Velmar/VELMAR.EXE", "program");
        dir.Write("Velmar/NolvoUpdate.EXE", "the updater");
        dir.Write("Velmar/~NolvoUpdate.EXE", "its mirror copy");
        dir.Write("Velmar/Moduli/MAGAZZINO.DLL", "module");
        dir.Write("Altro/VELMAR.EXE", "another folder");
        char resolved[PATH_MAX];
        folder = std::string(realpath(dir.File("Velmar").c_str(), resolved)) + "/";
        state.ProgramFolder = folder;
    }

    // Cuts the folder by length without comparing it, so the rows must start with exactly the
    // resolved folder and its closing slash.
    std::vector<std::string> Paths(const std::vector<platform::TNetFileInfo>& rows) const {
        std::vector<std::string> paths;
        for (const platform::TNetFileInfo& row : rows)
            paths.push_back(row.Path.substr(folder.size()));
        return paths;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& line : view.resultLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    TempDir dir;
    std::string folder;
    GlobalState state;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    // Built from the four members above, so it must stay declared after them: members are
    // initialised in the order of their declaration.
    UpdateLog log{state, view, clock, formats};
};

TEST_F(LockedFilesFixture, OnlyExistingFilesAreRowsAndDebugModeSaysWhatWasFound) {
    FileHolder program(folder + "VELMAR.EXE");
    FileHolder library(folder + "Moduli/MAGAZZINO.DLL", FileHolder::How::MappedOnly);
    FileHolder browser(folder + "Moduli");
    FileHolder outside(dir.File("Altro/VELMAR.EXE"));
    // The launcher waiting for the run holds the updater; the program step never replaces it.
    FileHolder launcher(folder + "NolvoUpdate.EXE");
    FileHolder mirror(folder + "~NolvoUpdate.EXE");

    // Five entries lie under the folder: the program, the mapped library, the Moduli folder, the
    // updater and its mirror copy. The message counts these five, but the last three do not become
    // rows, which leaves two. The file in Altro is outside and is not counted.
    std::vector<platform::TNetFileInfo> rows = ListLockedFiles(view, folder, true);
    EXPECT_EQ(Paths(rows), (std::vector<std::string>{"VELMAR.EXE", "Moduli/MAGAZZINO.DLL"}));
    EXPECT_EQ(rows.at(0).ProcessId, program.Pid());
    EXPECT_EQ(view.messages, std::vector<std::string>{"NetFileEnum OK: 5 files found"})
        << "the folder counts as an entry, not as a row";

    view.messages.clear();
    EXPECT_EQ(ListLockedFiles(view, folder, false).size(), 2u);
    EXPECT_TRUE(view.messages.empty()) << "messages only in debug mode";
}

TEST_F(LockedFilesFixture, NothingHeldOpenShowsNoDialog) {
    // Same file name in another folder: a match by name alone would bring up the dialog.
    FileHolder outside(dir.File("Altro/VELMAR.EXE"));
    EXPECT_NO_THROW(CheckLockedFiles(view, log, folder, false)); // a dialog would find no answer
    EXPECT_TRUE(view.lockedFilesShown.empty());
    EXPECT_FALSE(Logged("Trovati files condivisi in uso"));
}

// Each way out of the dialog as the run sees it: a retry after the workstation let go ends it
// with Ok, a retry while the file is still held shows the rows again.
TEST_F(LockedFilesFixture, TheDialogsAnswersAsTheRunSeesThem) {
    struct Case {
        const char* how;
        std::vector<DialogResult> answers;
        bool releaseBeforeSecondRetry;
        bool aborts;
        size_t listsShown;
    } cases[] = {
        {"Ignora", {DialogResult::Ignore}, false, false, 1},
        {"Interrompi aggiornamento", {DialogResult::Abort}, false, true, 1},
        {"Riprova twice, released before the second",
         {DialogResult::Retry, DialogResult::Retry},
         true,
         false,
         3},
        {"Riprova, still held, then Ignora", {DialogResult::Retry, DialogResult::Ignore}, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Assigned in place, so the log keeps writing to the same view object. This also drops the
        // previous case's log lines, lists and callback, which refers to that case's holder and
        // counter.
        view = ScriptedView();
        view.dialogResults.assign(c.answers.begin(), c.answers.end());
        auto holder = std::make_unique<FileHolder>(folder + "VELMAR.EXE");
        int shown = 0;
        // The file is released while the second list is on show. The first retry therefore still
        // finds it, and the second finds nothing and shows an empty third list, which needs no
        // scripted answer: two answers, three lists.
        view.onLockedFiles = [&] {
            if (++shown == 2 && c.releaseBeforeSecondRetry)
                holder->Release();
        };
        if (c.aborts) {
            try {
                CheckLockedFiles(view, log, folder, false);
                ADD_FAILURE() << "the update went on";
            } catch (const RinnovoError& error) {
                EXPECT_STREQ(error.what(), "Aggiornamento interrotto dall'utente");
            }
        } else {
            EXPECT_NO_THROW(CheckLockedFiles(view, log, folder, false));
        }
        EXPECT_TRUE(Logged("Trovati files condivisi in uso"));
        EXPECT_TRUE(view.dialogResults.empty()) << "every answer used";
        // ASSERT stops here on a wrong count, because front() and back() below need at least one
        // list.
        ASSERT_EQ(view.lockedFilesShown.size(), c.listsShown);
        EXPECT_EQ(Paths(view.lockedFilesShown.front()), std::vector<std::string>{"VELMAR.EXE"});
        // The last list is empty just in the case that releases the file; in the others it still
        // holds the row.
        EXPECT_EQ(view.lockedFilesShown.back().empty(), c.releaseBeforeSecondRetry);
    }
}

} // namespace
