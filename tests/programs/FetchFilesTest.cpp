#include "programs/ListingEntry.h"
#include "programs/SessionFixture.h"

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The candidates the server check would give for the sample release.
struct FetchFixture : SessionFixture {
    FetchFixture() { ReadProgramCandidates(); }
    std::vector<std::string> FetchPrograms() {
        std::vector<std::string> fetched;
        FetchFiles(Fetch(), "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr, fetched,
                   wizardState.RemoteProgramFiles);
        return fetched;
    }
};

} // namespace

TEST_F(FetchFixture, FetchesWhatDiffersThroughTheServerBuiltArchive) {
    std::vector<std::string> fetched = FetchPrograms();
    EXPECT_EQ(fetched.size(), static_cast<size_t>(wizardState.RemoteProgramFiles.Count()));
    for (const char* name : {"VELMAR.EXE", "Contab.EXE"})
        EXPECT_EQ(Read(state.ProgramFolder + name),
                  Read(sandbox.LocalPath(std::string("/Updates/Velmar/") + name)))
            << name;
    EXPECT_TRUE(std::filesystem::exists(state.ProgramFolder + "AB-12.lst")) << "the request list stays";
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "AB-12.zip"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.LocalPath("/_zip/AB-12.zip")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.LocalPath("/_zip/AB-12.txt")));
    EXPECT_FALSE(view.zipProgressVisible);
    EXPECT_EQ(view.statusPanels[1], "");

    // Now everything is in place: nothing is asked of the server.
    auto stores = [this] {
        std::vector<std::string> verbs = FtpVerbs();
        return std::count_if(verbs.begin(), verbs.end(),
                             [](const std::string& verb) { return verb.rfind("STOR", 0) == 0; });
    };
    long storesBefore = stores();
    EXPECT_TRUE(FetchPrograms().empty());
    EXPECT_EQ(stores(), storesBefore) << "no list is uploaded";
    EXPECT_EQ(view.progress["pbarProgrammi"], view.progressMax["pbarProgrammi"]) << "the bar shows full";
}

TEST_F(FetchFixture, ACorruptArchiveIsRefusedAndNothingIsWritten) {
    std::ofstream(state.ProgramFolder + "VELMAR.EXE", std::ios::binary) << "the old program";
    for (const char* mode : {"truncated", "garbage", "crc"}) {
        sandbox.SetFaults({{"corrupt_zip", mode}});
        try {
            FetchPrograms();
            ADD_FAILURE() << mode;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Il file compresso non è valido o è corrotto") << mode;
        }
        EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program") << mode;
        EXPECT_FALSE(view.zipProgressVisible);
    }
}

TEST_F(FetchFixture, APackingPageThatNeverCompletesTimesOut) {
    sandbox.SetFaults({{"pack_delay", "never"}});
    // Each pump lets two seconds pass: the 120-second limit comes quickly.
    view.onPump = [this] { clock.tick += 2000; };
    try {
        FetchPrograms();
        FAIL() << "no time-out";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("Timeout in richiesta creazione aggiornamento al sito\r\nhttps://", 0),
                  0u)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.LocalPath("/_zip/AB-12.txt"))) << "the uploaded list stays";
    sandbox.ClearFaults();
}

TEST_F(FetchFixture, AFileHeldOpenByAnotherProcessEndsTheFetchNamingIt) {
    std::string path = state.ProgramFolder + "VELMAR.EXE";
    std::ofstream(path, std::ios::binary) << "the old program";
    pid_t holder = fork();
    if (holder == 0) {
        FILE* file = std::fopen(path.c_str(), "r");
        (void)file;
        pause();
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
        FetchPrograms();
        ADD_FAILURE() << "the fetch went on";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "Il file \"VELMAR.EXE\" non può essere aggiornato in \"" + path +
                                                 "\" per l'errore: \"Impossibile accedere a " + path +
                                                 ". File in uso da un altro processo.\"");
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST(ElapsedTicks, CountsAcrossTheWrap) {
    EXPECT_EQ(ElapsedTicks(1000, 1500), 500u);
    EXPECT_EQ(ElapsedTicks(0xFFFFFF00u, 0x100u), 0x1FFu);
}

TEST_F(FetchFixture, ATransferCutInTheMiddleEndsTheFetchAndLeavesTheProgramsAlone) {
    std::ofstream(state.ProgramFolder + "VELMAR.EXE", std::ios::binary) << "the old program";
    sandbox.SetFaults({{"drop_after", {{"AB-12.zip", 64}}}});
    EXPECT_ANY_THROW(FetchPrograms());
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
    EXPECT_TRUE(wizardState.TransferProgressBar.empty()) << "the bar is let go whatever happened";
    EXPECT_EQ(wizardState.RemoteFileSize, -1);
}

TEST_F(FetchFixture, ALocalCopyNamedWithOtherCaseIsReplacedNotDoubled) {
    std::ofstream(state.ProgramFolder + "velmar.exe", std::ios::binary)
        << "the old program, named as on Windows";
    FetchPrograms();
    EXPECT_EQ(Read(state.ProgramFolder + "velmar.exe"),
              Read(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "VELMAR.EXE"));
}
