#include "common/RinnovoError.h"
#include "programs/RemoteDirectory.h"
#include "support/EventWaits.h"
#include "support/Signer.h"
#include "wizard/ServerFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A release whose updater differs from the local one. The "new updater" is a script that
// writes down how it was started, so the restart can be checked without running a wizard.
UpdateServerSandbox::Options ReleaseWithNewUpdater(const TempDir& seedDir) {
    seedDir.Write(
        "seed/Updates/Velmar/UpdProg.txt",
        "1:Rinnovo:00000000000000:NolvoUpdate.EXE:.:\r\n10:Velmar:20240315083000:VELMAR.EXE:.:1.0.0\r\n");
    seedDir.Write("seed/Updates/Velmar/Release.txt", "Velmar 2026\r\n0:0\r\n");
    seedDir.Write("seed/Updates/Velmar/VELMAR.EXE", "program");
    seedDir.Write("seed/Updates/Velmar/NolvoUpdate.EXE",
                  "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started-with.txt\"\n", 0755);
    UpdateServerSandbox::Options options;
    options.seed = seedDir.File("seed");
    return options;
}

TempDir& SeedDir() {
    static TempDir dir;
    return dir;
}

struct SelfUpdateFixture : ServerFixture {
    SelfUpdateFixture() : ServerFixture(ReleaseWithNewUpdater(SeedDir())) {
        updater = state.ProgramFolder + "NolvoUpdate.EXE";
        std::ofstream(updater, std::ios::binary) << "the running updater";
        chmod(updater.c_str(), 0750);
        ftp.DoConnectFTP();
        EXPECT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
        VerifyServerRelease();
        EXPECT_TRUE(serverCheck->DownloadCatalog());
        RemoteDirectoryContext listing{state, view, log, ftp, clock, formats};
        EXPECT_TRUE(DecodeRemoteDirectory(listing, wizardState.ProgramCatalog, masks,
                                          wizardState.RemoteProgramFiles));
    }
    std::string LogText() const { return ServerFixture::LogText(); }

    std::string updater;
};

} // namespace

TEST_F(SelfUpdateFixture, ASignedNewerUpdaterReplacesTheRealFileAndIsStartedWithFtpdirect) {
    ASSERT_TRUE(selfUpdate->UpdateSelf()) << LogText();
    EXPECT_EQ(Read(updater), Read(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE")));
    struct stat info;
    ASSERT_EQ(stat(updater.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u) << "the new updater keeps the permissions of the old one";
    EXPECT_FALSE(std::filesystem::exists(selfUpdate->StagingFolder() + "NolvoUpdate.EXE"));
    EXPECT_NE(LogText().find("Aggiornato NolvoUpdate.exe"), std::string::npos);

    // The whole "Avanti >": the new updater is started and this process ends.
    std::ofstream(updater, std::ios::binary) << "the running updater";
    EXPECT_THROW(serverCheck->BtnDownloadClick(), ScriptedView::ProcessEnded);
    EXPECT_FALSE(ftp.IsConnected());
    const std::string startedWith = "FTPDIRECT " + sandbox.Host() + " 120 240\n";
    EXPECT_TRUE(WaitForText(state.ProgramFolder + "started-with.txt", startedWith))
        << Read(state.ProgramFolder + "started-with.txt");
}

// The new updater's archive comes as the programs' does: a cut download goes on from where it broke.
TEST_F(SelfUpdateFixture, ACutDownloadOfTheNewUpdaterIsResumed) {
    sandbox.SetFaults({{"drop_after", {{wizardState.ProductCode + ".zip", 100}}}, {"cut_times", 1}});
    ASSERT_TRUE(selfUpdate->UpdateSelf()) << LogText();
    EXPECT_EQ(Read(updater), Read(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE")));
    std::vector<std::string> verbs;
    for (const RecordedCommand& command : sandbox.Commands())
        if (command.via == "ftp")
            verbs.push_back(command.cmd + " " + command.arg);
    EXPECT_NE(std::find(verbs.begin(), verbs.end(), "REST 100"), verbs.end()) << LogText();
}

// The new updater is in place but does not start (here: it may not be run): the operator is told,
// and the program does not end as if the run had been handed over.
TEST_F(SelfUpdateFixture, ANewUpdaterThatDoesNotStartIsAnError) {
    chmod(updater.c_str(), 0640); // the new file takes these bits
    try {
        serverCheck->BtnDownloadClick();
        FAIL() << "the program went on or ended as if the new updater ran";
    } catch (const RinnovoError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Impossibile avviare la nuova versione di Rinnovo", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(Read(updater), Read(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE")));
}

TEST_F(SelfUpdateFixture, AnUnsignedTamperedOrForeignUpdaterIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"unsigned",
         [&] { std::filesystem::remove(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE.sig")); }},
        {"tampered signature",
         [&] {
             std::ofstream(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE.sig"))
                 << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="
                    "\n";
         }},
        {"another key",
         [&] { wizardState.ReleaseSigningKey = "GiW6mLBd1SHjv+/6FFdlV0WDfqGw9SgFv1NaZVSzwxQ="; }},
        {"no key set",
         [&] {
             wizardState.Deploy.UpdateSigningKey.clear();
             wizardState.ReleaseSigningKey.clear();
         }},
    };
    for (const Case& c : cases) {
        c.spoil();
        EXPECT_FALSE(selfUpdate->UpdateSelf()) << c.what;
        EXPECT_EQ(Read(updater), "the running updater") << c.what;
        EXPECT_FALSE(std::filesystem::exists(selfUpdate->StagingFolder() + "NolvoUpdate.EXE")) << c.what;
        EXPECT_NE(LogText().find("non installata"), std::string::npos) << c.what;
    }
}

// The maker moved the release on to a new key: the new updater is signed with it, and taken,
// though the deployment settings still name the first key.
TEST_F(SelfUpdateFixture, AnUpdaterSignedByTheKeyARotationBroughtIsTaken) {
    Signer next;
    dir.Write("next.key", next.SecretKey() + "\n", 0600);
    sandbox.SetFaults({{"rotated", {dir.File("next.key")}}});
    VerifyServerRelease();
    ASSERT_EQ(wizardState.ReleaseSigningKey, next.PublicKey());
    ASSERT_NE(wizardState.Deploy.UpdateSigningKey, next.PublicKey());
    ASSERT_TRUE(selfUpdate->UpdateSelf()) << LogText();
    EXPECT_EQ(Read(updater), Read(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE")));
}

TEST_F(SelfUpdateFixture, AnUpdaterTheSelfUpdateRefusedStaysOutOfTheProgramFetch) {
    std::filesystem::remove(sandbox.LocalPath("/Updates/Velmar/NolvoUpdate.EXE.sig"));
    EXPECT_FALSE(selfUpdate->UpdateSelf());
    ASSERT_NE(wizardState.RemoteProgramFiles.IndexOfName("NOLVOUPDATE.EXE"), -1) << "still a candidate";

    std::vector<std::string> fetched;
    FetchFiles(Fetch(), "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr, fetched,
               wizardState.RemoteProgramFiles);
    EXPECT_EQ(fetched, std::vector<std::string>{state.ProgramFolder + "VELMAR.EXE"});
    EXPECT_EQ(Read(updater), "the running updater");
}

TEST_F(SelfUpdateFixture, DebugModeOnlyLogsWhatTheServerOffers) {
    state.DebugMode = true;
    EXPECT_FALSE(selfUpdate->UpdateSelf());
    state.DebugDownload = true;
    EXPECT_FALSE(selfUpdate->UpdateSelf()) << "with DebugDownload the updater itself is still never fetched";
    EXPECT_EQ(Read(updater), "the running updater");
    EXPECT_NE(LogText().find("NolvoUpdate remote time: ["), std::string::npos);
}

TEST_F(SelfUpdateFixture, TheSameUpdaterIsNotFetchedAgain) {
    ASSERT_TRUE(selfUpdate->UpdateSelf());
    // The server's copy is now the local one (same size, local time later): nothing to do.
    EXPECT_FALSE(selfUpdate->UpdateSelf());
}
