// The archive's download over a network that breaks it: cut by the sandbox's data connection,
// continued with REST where the server allows it and the archive is still the same one.
#include "common/RinnovoError.h"
#include "programs/DownloadDecision.h"
#include "programs/SessionFixture.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that deflate cannot shrink, so that the archive is about as large as its files.
std::string Noise(size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

constexpr const char* kArchive = "/_zip/AB-12.zip";

struct ArchiveDownload : SessionFixture {
    ArchiveDownload() {
        std::ofstream(sandbox.LocalPath("/Updates/Velmar/UpdProg.txt"), std::ios::binary | std::ios::app)
            << "14:Archivi:20240301120000:ZARCHIVI.DAT:.:1.0.0\r\n";
        std::ofstream(sandbox.LocalPath("/Updates/Velmar/ZARCHIVI.DAT"), std::ios::binary)
            << Noise(300 * 1024);
        ReadProgramCandidates();
    }

    // The program folder as before any update: the old VELMAR.EXE, none of the others.
    void OldPrograms() {
        for (const ListingEntry& entry : wizardState.RemoteProgramFiles.Entries())
            std::filesystem::remove(LocalPathFor(entry));
        dir.Write("Velmar/VELMAR.EXE", "the old program");
    }

    bool Installed() const {
        for (const char* name : {"VELMAR.EXE", "Contab.EXE", "ZARCHIVI.DAT"})
            if (Read(state.ProgramFolder + name) !=
                Read(sandbox.LocalPath(std::string("/Updates/Velmar/") + name)))
                return false;
        return true;
    }

    // What the server's data connections carried of the archive, from the `from`th command on.
    int64_t ArchiveBytesSent(size_t from) const {
        std::vector<RecordedCommand> commands = sandbox.Commands();
        int64_t sent = 0;
        for (size_t i = from; i < commands.size(); ++i)
            if (commands[i].via == "ftp-data" && commands[i].arg.rfind(std::string(kArchive) + " ", 0) == 0)
                sent += std::stoll(commands[i].arg.substr(std::string(kArchive).size() + 1));
        return sent;
    }

    size_t Count(size_t from, const std::string& verb) const {
        std::vector<RecordedCommand> commands = sandbox.Commands();
        size_t count = 0;
        for (size_t i = from; i < commands.size(); ++i)
            count += commands[i].via == "ftp" && commands[i].cmd == verb;
        return count;
    }

    // The archive's size, from a fetch the server does not disturb.
    int64_t ArchiveSize() {
        OldPrograms();
        size_t mark = sandbox.Commands().size();
        EXPECT_EQ(FetchError(), "no error");
        return ArchiveBytesSent(mark);
    }
};

} // namespace

TEST_F(ArchiveDownload, ACutTransferContinuesFromTheBytesItHasUpToTheRetries) {
    const int64_t size = ArchiveSize();
    ASSERT_GT(size, 300 * 1024);
    // Four resumed parts of this size fall short of the archive; the first part and a whole new
    // download would pass 1.2 times its size.
    const int64_t cut = size * 2 / 9;
    struct Case {
        int cutTimes;
        bool installed;
    } cases[] = {{1, true}, {2, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cut times " + std::to_string(c.cutTimes));
        OldPrograms();
        sandbox.SetFaults({{"drop_after", {{"AB-12.zip", cut}}}, {"cut_times", c.cutTimes}});
        size_t mark = sandbox.Commands().size();
        std::string error = FetchError();
        if (c.installed) {
            EXPECT_EQ(error, "no error") << LogText();
            EXPECT_TRUE(Installed());
            EXPECT_LT(ArchiveBytesSent(mark), size * 6 / 5)
                << "each attempt went on from where the last broke";
            EXPECT_EQ(Count(mark, "REST"), static_cast<size_t>(c.cutTimes));
        } else {
            EXPECT_EQ(error, "426 Connection closed; transfer aborted.");
            EXPECT_EQ(Count(mark, "RETR"), 4u) << "the first attempt and three more";
            EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
            EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "Contab.EXE"));
            EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "AB-12.zip"));
            EXPECT_NE(LogText().find("nuovo tentativo 4 di 4"), std::string::npos) << LogText();
        }
        EXPECT_EQ(view.statusPanels[1], "");
    }
}

TEST_F(ArchiveDownload, AServerThatRefusesRestOrChangedItsArchiveGivesAWholeDownload) {
    const int64_t size = ArchiveSize();
    const int64_t cut = size / 2;
    // Between the attempts the server packs the same files anew: other bytes, another time.
    auto repack = [&] {
        std::string script = "import os, sys, zipfile\n"
                             "path = sys.argv[1]\n"
                             "with zipfile.ZipFile(path) as old:\n"
                             "    entries = [(i, old.read(i)) for i in old.infolist()]\n"
                             "with zipfile.ZipFile(path + '.new', 'w', zipfile.ZIP_STORED) as new:\n"
                             "    [new.writestr(i.filename, data) for i, data in entries]\n"
                             "os.replace(path + '.new', path)\n"
                             "os.utime(path, (os.path.getmtime(path) - 3600,) * 2)\n";
        dir.Write("repack.py", script);
        ASSERT_EQ(
            std::system(
                ("/usr/bin/python3 " + dir.File("repack.py") + " " + sandbox.LocalPath(kArchive)).c_str()),
            0);
    };
    struct Case {
        const char* what;
        bool restRefused;
        bool changed;
        const char* logged;
    } cases[] = {
        {"REST refused", true, false, "Il server non accetta la ripresa del trasferimento (REST)"},
        {"the archive changed", false, true, "sul server non è più lo stesso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldPrograms();
        sandbox.SetFaults(
            {{"drop_after", {{"AB-12.zip", cut}}}, {"cut_times", 1}, {"rest_refused", c.restRefused}});
        bool repacked = false;
        view.onResultLine = [&](const std::string& line) {
            if (c.changed && !repacked && line.find("nuovo tentativo") != std::string::npos) {
                repacked = true;
                repack();
            }
        };
        size_t mark = sandbox.Commands().size();
        EXPECT_EQ(FetchError(), "no error") << LogText();
        EXPECT_TRUE(Installed());
        EXPECT_EQ(repacked, c.changed);
        EXPECT_GE(ArchiveBytesSent(mark), cut + size * 9 / 10) << "the whole archive came again";
        EXPECT_EQ(Count(mark, "REST"), c.restRefused ? 1u : 0u);
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    }
}

// A server that falls silent in the middle of the archive: the stall limit ends the session,
// the next attempt logs in again, returns to the archive's folder and goes on from the part.
TEST_F(ArchiveDownload, ASilentTransferEndsInANewSessionThatResumes) {
    const int64_t size = ArchiveSize();
    OldPrograms();
    platform::NetworkLimits limits;
    limits.stall = std::chrono::milliseconds(500);
    platform::FtpClient stallingClient({}, limits);
    FtpSession session{{state, wizardState, view, log, stallingClient}};
    session.DoConnectFTP();
    sandbox.SetFaults({{"stall_after", {{"AB-12.zip", size / 3}}}, {"cut_times", 1}});
    size_t mark = sandbox.Commands().size();
    std::vector<std::string> fetched;
    FetchFiles({state, wizardState, view, log, session, *page, clock, formats}, "/Updates/Velmar",
               state.ProgramFolder, "pbarProgrammi", nullptr, fetched, wizardState.RemoteProgramFiles);
    EXPECT_TRUE(Installed()) << LogText();
    EXPECT_LT(ArchiveBytesSent(mark), size * 6 / 5);
    EXPECT_EQ(Count(mark, "PASS"), 1u) << "a new session, logged in again";
    EXPECT_EQ(Count(mark, "REST"), 1u);
}

TEST_F(ArchiveDownload, TheOperatorsStopEndsTheWaitBeforeANewAttempt) {
    wizardState.Deploy.TransferRetryWaits = {3600};
    OldPrograms();
    sandbox.SetFaults({{"drop_after", {{"AB-12.zip", 4096}}}, {"cut_times", 1}});
    view.onResultLine = [&](const std::string& line) {
        if (line.find("nuovo tentativo") != std::string::npos)
            state.AbortRequested = true; // "Interrompi" pressed while the status bar counts down
    };
    size_t mark = sandbox.Commands().size();
    EXPECT_EQ(FetchError(), "Operazione FTP interrotta");
    EXPECT_TRUE(state.AbortRequested);
    EXPECT_EQ(Count(mark, "RETR"), 1u);
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "AB-12.zip"));
    EXPECT_EQ(view.statusPanels[1], "");
}

namespace {

// The program step's fetch, as the update run makes it: the archive waits in the staging folder,
// and `beforeReplacing` stands for the stop of the suite.
struct StagedFetch : ArchiveDownload {
    std::string FetchProgramsError(const std::function<void()>& beforeReplacing = [] {}) {
        std::vector<std::string> fetched;
        try {
            FetchProgramFiles(Fetch(), "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr,
                              fetched, wizardState.RemoteProgramFiles, beforeReplacing);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    std::string Staged() const { return state.ProgramFolder + "InArrivo/AB-12.zip"; }
    int64_t StagedSize() const {
        std::error_code error;
        auto size = std::filesystem::file_size(Staged(), error);
        return error ? -1 : static_cast<int64_t>(size);
    }
    bool AskedForAnArchive(size_t from) const {
        std::vector<RecordedCommand> commands = sandbox.Commands();
        for (size_t i = from; i < commands.size(); ++i)
            if (commands[i].via == "https" || (commands[i].via == "ftp" && commands[i].cmd == "STOR"))
                return true;
        return false;
    }

    // A fetch whose line breaks halfway with no attempt left: part of the archive stays staged.
    void LeaveHalfTheArchiveStaged(int64_t size) {
        OldPrograms();
        wizardState.Deploy.TransferRetries = 0;
        sandbox.SetFaults({{"drop_after", {{"AB-12.zip", size / 2}}}, {"cut_times", 1}});
        bool replacing = false;
        EXPECT_EQ(FetchProgramsError([&] { replacing = true; }), "426 Connection closed; transfer aborted.");
        EXPECT_FALSE(replacing);
        EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
        EXPECT_GT(StagedSize(), 0);
        EXPECT_LE(StagedSize(), size / 2);
        sandbox.SetFaults({});
        wizardState.Deploy.TransferRetries = 3;
    }
};

} // namespace

// A run that ends before its files are in place leaves its archive; the next one that asks for
// the same files, while the server still offers that archive, goes on from it instead of asking
// for a new one.
TEST_F(StagedFetch, TheNextRunGoesOnFromTheArchiveAnEarlierRunLeft) {
    const int64_t size = ArchiveSize();
    LeaveHalfTheArchiveStaged(size);
    const int64_t part = StagedSize();
    size_t mark = sandbox.Commands().size();
    EXPECT_EQ(FetchProgramsError(), "no error") << LogText();
    EXPECT_TRUE(Installed());
    EXPECT_FALSE(AskedForAnArchive(mark)) << "the server packed nothing new";
    EXPECT_EQ(Count(mark, "REST"), 1u);
    EXPECT_EQ(ArchiveBytesSent(mark), size - part);
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "InArrivo"))
        << "nothing is left once in place";
}

// What the earlier run left is of no use when the server no longer offers that archive, or when
// the run asks for other files (a new release): it goes, and a new archive is asked for.
TEST_F(StagedFetch, AnArchiveThatIsNoLongerTheServersIsFetchedAnew) {
    const int64_t size = ArchiveSize();
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the server removed its archive", [&] { std::filesystem::remove(sandbox.LocalPath(kArchive)); }},
        {"a file of the listing changed",
         [&] {
             std::ofstream(sandbox.LocalPath("/Updates/Velmar/ZARCHIVI.DAT"), std::ios::binary)
                 << Noise(200 * 1024);
             ReadProgramCandidates();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeaveHalfTheArchiveStaged(size);
        c.change();
        size_t mark = sandbox.Commands().size();
        EXPECT_EQ(FetchProgramsError(), "no error") << LogText();
        EXPECT_TRUE(Installed());
        EXPECT_TRUE(AskedForAnArchive(mark));
        EXPECT_EQ(Count(mark, "REST"), 0u) << "none of the old bytes were taken for the new archive";
    }
}

// The suite's stop comes once the whole archive is on the disk, tested and held to the manifest,
// and before the first file is replaced; what it raises replaces nothing and keeps the archive.
TEST_F(StagedFetch, TheSuiteStopsOnlyOnceTheArchivePassedAndBeforeAnyFileIsReplaced) {
    const int64_t size = ArchiveSize();
    OldPrograms();
    size_t mark = sandbox.Commands().size();
    bool stopped = false;
    std::string error = FetchProgramsError([&] {
        stopped = true;
        EXPECT_EQ(StagedSize(), size) << "the whole archive is here";
        EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
        throw RinnovoError("i servizi non si sono fermati");
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(error, "i servizi non si sono fermati");
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "Contab.EXE"));
    for (const auto& entry : std::filesystem::directory_iterator(state.ProgramFolder))
        EXPECT_EQ(entry.path().filename().string().rfind(".rinnovo-part-", 0), std::string::npos)
            << entry.path();
    EXPECT_EQ(StagedSize(), size) << "kept for the next attempt";

    mark = sandbox.Commands().size();
    EXPECT_EQ(FetchProgramsError(), "no error") << LogText();
    EXPECT_TRUE(Installed());
    EXPECT_EQ(Count(mark, "RETR"), 0u) << "the archive was all there";
    EXPECT_FALSE(AskedForAnArchive(mark));
}

// An archive that fails its test never reaches the suite's stop, and is not kept.
TEST_F(StagedFetch, ADamagedArchiveNeverStopsTheSuiteAndIsNotKept) {
    OldPrograms();
    sandbox.SetFaults({{"corrupt_zip", "flipped"}});
    bool stopped = false;
    EXPECT_EQ(FetchProgramsError([&] { stopped = true; }), "Il file compresso non è valido o è corrotto");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
    EXPECT_EQ(StagedSize(), -1);
}
