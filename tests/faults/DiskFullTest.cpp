// The program folder on a disk that fills up while the programs are fetched: a small tmpfs
// mounted over it (the tests run as root; skipped where mounting is not allowed). The old files
// stay as they were, nothing new or half-written is left, the operator reads why in Italian, and
// once there is room again the same fetch completes.
#include "faults/FetchFaultFixture.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <regex>
#include <sys/mount.h>

namespace {

std::string Noise(size_t size) {
    std::mt19937 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct DiskFull : FetchFaultFixture {
    ~DiskFull() override { Unmount(); }
    // A tmpfs of `size` ("1m") over the program folder; false when mounting is not allowed.
    bool Mount(const std::string& size) {
        std::string options = "size=" + size + ",mode=755";
        if (mount("tmpfs", state.ProgramFolder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_mountError = std::strerror(errno);
            return false;
        }
        m_mounted = true;
        return true;
    }
    void Unmount() {
        if (m_mounted)
            umount2(state.ProgramFolder.c_str(), MNT_DETACH);
        m_mounted = false;
    }
    void Resize(const std::string& size) {
        std::string options = "size=" + size;
        ASSERT_EQ(mount("tmpfs", state.ProgramFolder.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0)
            << std::strerror(errno);
    }
    std::string Served(const std::string& name) const {
        std::ifstream in(sandbox.LocalPath("/Updates/Velmar/" + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_mountError;

private:
    bool m_mounted = false;
};

} // namespace

TEST_F(DiskFull, TheOldFilesStayAndTheOperatorIsToldWhy) {
    // A file the room check counts, the last one unpacked (the names go in order), and a large
    // one the server packs unasked, which the check cannot foresee: the archive fits on the
    // larger disk below and the file beside it does not; on the smaller one the archive fills it.
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/UpdProg.txt"), std::ios::binary | std::ios::app)
        << "14:Archivi:20240301120000:ZARCHIVI.DAT:.:1.0.0\r\n";
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/ZARCHIVI.DAT"), std::ios::binary) << Noise(400 * 1024);
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/EXTRA.DAT"), std::ios::binary) << Noise(2048 * 1024);
    sandbox.SetFaults({{"pack_also", {"/Updates/Velmar/EXTRA.DAT"}}});
    struct Case {
        const char* what;
        const char* size;
        const char* file; // that found no room; unpacking, any: the sizes of built files vary
    } cases[] = {
        {"full while the archive is unpacked", "2900k", ""},
        {"full while the archive is fetched", "1600k", "AB-12.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Mount(c.size))
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << m_mountError;
        ReadProgramCandidates();
        dir.Write("Velmar/VELMAR.EXE", "the old program");
        dir.Write("Velmar/Contab.EXE", "the old accounts");
        const std::map<std::string, std::string> before = ProgramFiles();

        std::string error = FetchError();
        EXPECT_EQ(error.rfind("Spazio su disco insufficiente: nessun file è stato sostituito.", 0), 0u)
            << error;
        EXPECT_NE(error.find("\"" + state.ProgramFolder + c.file), std::string::npos) << error;
        EXPECT_NE(error.find("\": spazio su disco esaurito)"), std::string::npos) << error;
        EXPECT_EQ(Differences(before, ProgramFiles()), std::vector<std::string>{})
            << "no file replaced, none added, the archive gone";

        Resize("8m");
        EXPECT_EQ(FetchError(), "no error");
        for (const char* name : {"VELMAR.EXE", "Contab.EXE", "VelmarDB.dll", "ZARCHIVI.DAT"})
            EXPECT_EQ(ProgramFiles()[name], Served(name)) << name;
        Unmount();
    }
}

// The room is counted before the server is asked for anything: the archive, each new file beside
// its old one. Too little of it stops the fetch with nothing changed here or on the server.
TEST_F(DiskFull, TooLittleRoomIsRefusedBeforeTheArchiveIsRequested) {
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/UpdProg.txt"), std::ios::binary | std::ios::app)
        << "14:Archivi:20240301120000:ZARCHIVI.DAT:.:1.0.0\r\n";
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/ZARCHIVI.DAT"), std::ios::binary) << Noise(600 * 1024);
    // The archive (about 600 KB) would fit, and so would the file; both together do not.
    if (!Mount("1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << m_mountError;
    ReadProgramCandidates();
    dir.Write("Velmar/VELMAR.EXE", "the old program");
    const std::map<std::string, std::string> before = ProgramFiles();
    const size_t mark = sandbox.Commands().size();

    std::string error = FetchError();
    std::smatch room;
    ASSERT_TRUE(
        std::regex_search(error, room,
                          std::regex("^Spazio su disco insufficiente per l'aggiornamento: servono "
                                     "([0-9]+),([0-9]) MB, liberi ([0-9]+),([0-9]) MB \\(cartella \"" +
                                     state.ProgramFolder + "\"\\)\\. Nessun file è stato modificato")))
        << error;
    // Each file asked for counts twice, in the archive and beside its old copy.
    double listed = 0;
    for (const ListingEntry& entry : wizardState.RemoteProgramFiles.Entries())
        if (entry.FileName != "NolvoUpdate.EXE")
            listed += 2.0 * entry.Size / (1024 * 1024);
    const double needed = std::stoi(room[1]) + std::stoi(room[2]) / 10.0;
    const double free = std::stoi(room[3]) + std::stoi(room[4]) / 10.0;
    EXPECT_GE(needed, listed) << error;
    EXPECT_LE(needed, listed + 0.2) << error;
    EXPECT_LE(free, 1.0) << error;
    std::vector<RecordedCommand> commands = sandbox.Commands();
    for (size_t i = mark; i < commands.size(); ++i) {
        EXPECT_NE(commands[i].cmd, "STOR") << "no list uploaded";
        EXPECT_NE(commands[i].cmd, "DELE");
        EXPECT_NE(commands[i].via, "https") << "no archive requested";
    }
    EXPECT_EQ(Differences(before, ProgramFiles()), std::vector<std::string>{});
    Unmount();
}
