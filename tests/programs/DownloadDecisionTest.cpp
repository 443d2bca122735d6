/*
 * Tests the choice whether a listed file is fetched. Each test puts a local file of known size and
 * time on disk, describes the server's file in a listing entry, and hands the entry to
 * DecideDownload, then looks at the decision's flags, the error thrown or the log lines. The local
 * state matters as much as the entry: debug flags, the scheduled files and a hold on the file must
 * be set up before the decision is asked for. LocalFileTime, which turns a file's time into the
 * listing's date values, is tested here too.
 */
#include "programs/DownloadDecision.h"
#include "common/RinnovoError.h"
#include "programs/ProgramsFixture.h"
#include "support/FileHolder.h"
#include "support/ImmutableFile.h"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// WriteLocal writes under dir while Candidate names state.ProgramFolder; the tests compare
// LocalPath with dir.File, so both must stay the same folder.
struct DownloadDecisionTest : ProgramsFixture {
    // A local file of `size` bytes last written at `written`.
    std::string WriteLocal(const std::string& name, int32_t size,
                           std::chrono::system_clock::time_point written) {
        dir.Write(name, std::string(static_cast<size_t>(size), 'x'));
        // Must follow the write, which would otherwise stamp the file with the present moment.
        std::filesystem::last_write_time(dir.File(name), std::chrono::file_clock::from_sys(written));
        return dir.File(name);
    }

    ListingEntry Candidate(const std::string& name, std::chrono::system_clock::time_point published,
                           int32_t size) {
        // The entry holds a local date value, the same kind LocalFileTime gives back, so both
        // sides of a comparison go through LocalDateTime.
        return {1, name, state.ProgramFolder, LocalDateTime(published), size};
    }

    // Does not put the entry among the scheduled files; a test that needs one there adds its path
    // itself.
    DownloadDecision Decide(const ListingEntry& entry) {
        return DecideDownload(entry, scheduled, state, formats, log);
    }

    // Another exception type passes through and fails the test. A decision that is made gives "no
    // error", which matches none of the expected messages.
    std::string DecideError(const ListingEntry& entry) {
        try {
            Decide(entry);
        } catch (const RinnovoError& error) {
            return error.what();
        }
        return "no error";
    }

    // An even second, so the two-second resolution of file times leaves it unchanged; offsets of
    // up to six hours stay within the same day.
    const std::chrono::system_clock::time_point written = LocalMoment(2024, 6, 15, 12, 0, 0);
    ScheduledFiles scheduled;
};

} // namespace

// The limit is exclusive: at exactly 5h the local file still counts as current, one second more
// makes it newer. An older server file is no reason by itself, but a size difference is one
// whatever the times, as {-6h, -1} shows.
TEST_F(DownloadDecisionTest, AnExistingFileIsFetchedWhenItsSizeDiffersOrItIsOverFiveHoursOlder) {
    // With the reasons a plan names: newer on the server, other size.
    struct Case {
        std::chrono::seconds serverNewerBy;
        int32_t sizeDelta;
        bool download, newer, otherSize;
    } cases[] = {
        {0s, 0, false, false, false},    {3h, 0, false, false, false}, {5h, 0, false, false, false},
        {5h + 1s, 0, true, true, false}, {6h, 0, true, true, false},   {0s, 1, true, false, true},
        {-6h, 0, false, false, false},   {-6h, -1, true, false, true}, {6h, 1, true, true, true},
    };
    // One file of 100 bytes dated noon serves all cases, as only the entry varies: {6h, 1} is an
    // entry of 101 bytes dated 18:00.
    std::string path = WriteLocal("PROG.EXE", 100, written);
    for (const Case& c : cases) {
        DownloadDecision decision =
            Decide(Candidate("PROG.EXE", written + c.serverNewerBy, 100 + c.sizeDelta));
        EXPECT_EQ(decision.Download, c.download) << c.serverNewerBy.count() << "s, size " << c.sizeDelta;
        EXPECT_EQ(decision.Newer, c.newer) << c.serverNewerBy.count() << "s, size " << c.sizeDelta;
        EXPECT_EQ(decision.OtherSize, c.otherSize) << c.serverNewerBy.count() << "s, size " << c.sizeDelta;
        EXPECT_FALSE(decision.Missing);
        EXPECT_EQ(decision.LocalPath, path);
    }
    // Outside debug mode the reasons are carried by the flags alone and leave no log line.
    EXPECT_TRUE(Logged().empty());
}

// The listing holds sizes up to 2^31 - 1; a local file past that is another size than any of
// them, the largest included. Sparse files: no disk is filled.
TEST_F(DownloadDecisionTest, ALocalFilePast2GiBIsAnotherSizeThanTheLargestListed) {
    constexpr int32_t kMostListed = INT32_MAX;
    // The sizes catch a comparison done in 32 bits. The second, 2147483648, would turn negative
    // there; the third, 4294967296 + 2147483647 = 6442450943, has the listed size in its low 32
    // bits and would look equal.
    struct Case {
        int64_t localSize;
        bool otherSize;
    } cases[] = {
        {int64_t{kMostListed}, false},
        {int64_t{kMostListed} + 1, true},
        {(int64_t{1} << 32) + kMostListed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localSize);
        dir.Write("BIG.DAT", "");
        ASSERT_EQ(truncate(dir.File("BIG.DAT").c_str(), c.localSize), 0);
        // Set after truncate, which changes the modification time. With equal times the size is
        // the one possible reason, so Download must equal OtherSize.
        std::filesystem::last_write_time(dir.File("BIG.DAT"), std::chrono::file_clock::from_sys(written));
        DownloadDecision decision = Decide(Candidate("BIG.DAT", written, kMostListed));
        EXPECT_EQ(decision.OtherSize, c.otherSize);
        EXPECT_EQ(decision.Download, c.otherSize);
    }
}

TEST_F(DownloadDecisionTest, MissingAndAlreadyScheduledFiles) {
    std::string present = WriteLocal("PROG.EXE", 100, written);
    // One byte more than the local file: without the schedule it would be fetched for its size.
    ListingEntry changed = Candidate("PROG.EXE", written, 101);
    ListingEntry missing = Candidate("NEW.DLL", written, 1);

    EXPECT_EQ(Decide(missing).LocalPath, dir.File("NEW.DLL"));
    EXPECT_TRUE(Decide(missing).Download);
    EXPECT_TRUE(Decide(missing).Missing);

    // Scheduled in lower case while the entries are in upper case, so the schedule has to match
    // names without regard to case.
    scheduled.Add(dir.File("new.dll"));
    scheduled.Add(dir.File("prog.exe"));
    EXPECT_TRUE(Decide(missing).Download) << "a scheduled file that does not exist yet is scheduled again";
    EXPECT_FALSE(Decide(changed).Download) << "an existing file is fetched once per run";
    EXPECT_FALSE(Decide(changed).OtherSize) << "a file not fetched has no reason to be";
    EXPECT_EQ(Decide(changed).LocalPath, present);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(DownloadDecisionTest, ALocalFileInAnotherCaseIsTheSameFile) {
    std::string present = WriteLocal("Prog.exe", 100, written);
    // Same time and size: a lookup by exact name would take the file for missing and fetch it.
    DownloadDecision same = Decide(Candidate("PROG.EXE", written, 100));
    EXPECT_EQ(same.LocalPath, present);
    EXPECT_FALSE(same.Download);
    DownloadDecision changed = Decide(Candidate("PROG.EXE", written, 7));
    EXPECT_EQ(changed.LocalPath, present) << "the update replaces it instead of adding a second copy";
    EXPECT_TRUE(changed.Download);
}

TEST_F(DownloadDecisionTest, AFileInUseStopsTheDecisionOutsideDebugMode) {
    std::string path = WriteLocal("PROG.EXE", 100, written);
    FileHolder running(path);
    // Size and time match, so the refusal must come from the hold and not from the comparison.
    EXPECT_EQ(DecideError(Candidate("PROG.EXE", written, 100)),
              "Impossibile accedere a " + path + ". File in uso da un altro processo.")
        << "even a file that needs no update";
}

// A file that cannot be written is not in use: it is compared, and refused only when it must be
// replaced. Held by another process as well, it is in use.
TEST_F(DownloadDecisionTest, AFileThatCannotBeWrittenIsAnAccessErrorOnlyWhenItMustBeReplaced) {
    std::string path = WriteLocal("PROG.EXE", 100, written);
    ImmutableFile immutable(path);
    if (!immutable.IsSet())
        GTEST_SKIP() << "the file system or the user cannot set the immutable attribute";
    // Nothing differs, so the file need not be replaced and its lack of write access does not
    // matter.
    EXPECT_FALSE(Decide(Candidate("PROG.EXE", written, 100)).Download);
    EXPECT_EQ(LocalFileTime(path, state, log), LocalDateTime(written));
    // One byte more makes a replacement necessary, and now the same file is refused.
    EXPECT_EQ(DecideError(Candidate("PROG.EXE", written, 101)), "Accesso negato.");
    FileHolder running(path);
    // The matching entry accepted above is refused once the file is held: the in-use error applies
    // even where no replacement is needed.
    EXPECT_EQ(DecideError(Candidate("PROG.EXE", written, 100)),
              "Impossibile accedere a " + path + ". File in uso da un altro processo.");
}

TEST_F(DownloadDecisionTest, DebugModeLogsAFileInUseAndFetchesNothing) {
    std::string path = WriteLocal("PROG.EXE", 100, written);
    state.DebugMode = true;
    FileHolder running(path);
    // In debug mode the file in use is logged instead of thrown. Its time is not obtained, so the
    // log shows day zero, 30/12/1899, and the entry counts as newer although size and time match.
    // That is why the second line says download=True while the decision still ends false.
    DownloadDecision decision = Decide(Candidate("PROG.EXE", written, 100));
    EXPECT_FALSE(decision.Download);
    std::string remote = "15/06/2024 12:00:00";
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{
                  "DEBUG: Impossibile accedere a " + path + ". File in uso da un altro processo.",
                  "DEBUG: \"" + path + "\": RemoteTime [" + remote + "] LocalTime [30/12/1899] download=True",
                  "DEBUG: \"PROG.EXE\" deve essere scaricato, data remota=" + remote +
                      " maggiore di data locale=30/12/1899",
                  "DEBUG: " + path + " NON è scrivibile",
                  "Accesso negato al file " + path,
              }));
}

TEST_F(DownloadDecisionTest, DebugModeFetchesOnlyWithDebugDownloadAndNeverTheUpdater) {
    state.DebugMode = true;
    struct Case {
        bool debugDownload;
        const char* name;
        bool download;
    } cases[] = {
        {false, "NEW.DLL", false},
        {true, "NEW.DLL", true},
        {true, "NolvoUpdate.EXE", false},
    };
    for (const Case& c : cases) {
        // Logged() is compared as a whole, so a line left by the case before would fail the next
        // one.
        view.resultLines.clear();
        state.DebugDownload = c.debugDownload;
        EXPECT_EQ(Decide(Candidate(c.name, written, 1)).Download, c.download) << c.name;
        // The line is the same in all three cases: it tells that the file is missing, not whether
        // it will be fetched.
        EXPECT_EQ(Logged(), std::vector<std::string>{"DEBUG: \"" + dir.File(c.name) + "\" non esiste"});
    }
}

TEST_F(DownloadDecisionTest, DebugModeGivesTheReasonOfADownload) {
    state.DebugMode = true;
    state.DebugDownload = true;
    std::string path = WriteLocal("PROG.EXE", 100, written);
    // The entry is an hour older than the local file, so the byte count is the one reason left,
    // and the log must name it and not the date.
    EXPECT_TRUE(Decide(Candidate("PROG.EXE", written - 1h, 101)).Download);
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{
                  "DEBUG: \"" + path +
                      "\": RemoteTime [15/06/2024 11:00:00] LocalTime [15/06/2024 12:00:00] download=True",
                  "DEBUG: \"PROG.EXE\" deve essere scaricato, byte file remoto=101 diverso da byte file "
                  "locale=100",
              }));
}

TEST_F(DownloadDecisionTest, EntriesThatWouldLeaveTheirFolderAreRefused) {
    // Two ways out of the folder: no folder at all, and a name with a path step in it. Both give
    // the same error, which quotes the name as listed.
    ListingEntry noFolder{1, "PROG.EXE", "", 0, 1};
    ListingEntry climbing = Candidate("../PROG.EXE", written, 1);
    EXPECT_EQ(DecideError(noFolder), "Nome o cartella locale non ammessi per il file \"PROG.EXE\"");
    EXPECT_EQ(DecideError(climbing), "Nome o cartella locale non ammessi per il file \"../PROG.EXE\"");
}

TEST_F(DownloadDecisionTest, LocalFileTimeHasTwoSecondResolution) {
    // 12:00:01.5 becomes 12:00:00: the time is cut down to the even second, where rounding to the
    // nearest would give 12:00:02.
    EXPECT_EQ(LocalFileTime(WriteLocal("odd", 1, written + 1s + 500ms), state, log), LocalDateTime(written));
    EXPECT_EQ(LocalFileTime(WriteLocal("even", 1, written + 2s), state, log), LocalDateTime(written + 2s));
    // MS-DOS file times begin in 1980, so an earlier file gives 0, the same value as a missing
    // one.
    EXPECT_EQ(LocalFileTime(WriteLocal("old", 1, LocalMoment(1979, 12, 31, 23, 0, 0)), state, log), 0);
    EXPECT_EQ(LocalFileTime(dir.File("missing"), state, log), 0);
}

TEST_F(DownloadDecisionTest, AProgramRunningTheUpdatersFileDoesNotStopItsReplacement) {
    // A launcher still running the old updater while it waits for the run: the self-update
    // renames the new file over it. Any other program running stops the decision.
    for (const char* name : {"NolvoUpdate.EXE", "PROG.EXE"}) {
        // A real executable under the tested name, so the running process has this very file as
        // its program.
        std::filesystem::copy_file("/bin/sleep", dir.File(name));
        pid_t running = fork();
        if (running == 0) {
            execl(dir.File(name).c_str(), name, "30", nullptr);
            // If execl fails, the child must end here without running the test program's remaining
            // tests or its exit handlers.
            _exit(127);
        }
        // Until execl has taken effect the child still runs the test program's own file, and the
        // decision would find nothing in use. The wait ends after at most 200 sleeps of 10 ms,
        // about two seconds.
        for (int i = 0;
             i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(running) + "/exe") !=
                            std::filesystem::path(dir.File(name));
             ++i)
            usleep(10000);
        // One byte listed against the size of the copied program: a replacement is due in both
        // passes, so the file's name makes the difference.
        ListingEntry entry = Candidate(name, written, 1);
        if (std::string(name) == "PROG.EXE") {
            EXPECT_EQ(DecideError(entry),
                      "Impossibile accedere a " + dir.File(name) + ". File in uso da un altro processo.");
        } else {
            DownloadDecision decision = Decide(entry);
            EXPECT_TRUE(decision.Download) << "the sizes differ";
        }
        // Killed and reaped in each pass, so the 30-second sleep does not outlive the test or
        // leave a zombie.
        kill(running, SIGKILL);
        waitpid(running, nullptr, 0);
    }
}
