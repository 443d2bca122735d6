// The archive's download over a network that breaks it: cut by the sandbox's data connection,
// continued with REST where the server allows it and the archive is still the same one.
#include "programs/DownloadDecision.h"
#include "programs/SessionFixture.h"

#include <cstdlib>
#include <fstream>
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
