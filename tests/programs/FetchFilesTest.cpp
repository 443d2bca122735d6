/*
 * Runs the whole program fetch against a sandbox server. The candidates come from the served
 * catalogue; FetchPrograms uploads a request list by FTP, has a page pack the files over HTTPS,
 * downloads the archive and installs its entries. Tests make the server misbehave through
 * SetFaults or change files on either side, then compare the installed bytes with the served or
 * the old ones and look at the error, the log and the FTP commands. The candidates must be read
 * before a fetch and again after the catalogue or the installed groups change. ElapsedTicks and
 * IsUpdaterFile are tested without a server.
 */
#include "platform/ZipArchive.h"
#include "programs/ListingEntry.h"
#include "programs/SessionFixture.h"
#include "support/FileHolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing file reads as an empty string, so a match with non-empty bytes also shows that the
// file exists.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before anything reads the file.
void Append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A loopback port where nothing listens.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then writes the
    // chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    // The socket was bound but never set to listen, and closing it gives the port up, so a
    // connection to it is refused.
    close(fd);
    return ntohs(address.sin_port);
}

// The candidates the server check would give for the sample release.
struct FetchFixture : SessionFixture {
    // FetchPrograms works from the candidates held in wizardState, so they are read before the
    // test body starts.
    FetchFixture() { ReadProgramCandidates(); }
    // A catalogue line and its file added to the served release; the candidates read again.
    void Publish(const std::string& catalogueLine, const std::string& name, const std::string& bytes) {
        // An empty name adds the catalogue line alone, without a file behind it.
        Append(sandbox.LocalPath("/Updates/Velmar/UpdProg.txt"), catalogueLine + "\r\n");
        if (!name.empty())
            std::ofstream(sandbox.LocalPath("/Updates/Velmar/" + name), std::ios::binary) << bytes;
        // Last, so that the new line and its file are both in place when the server is read.
        ReadProgramCandidates();
    }
    // Index of the first such command, or the number of commands when it was not sent. A check
    // that one command precedes another therefore fails if the first is absent.
    size_t Position(const std::string& verb) const {
        std::vector<std::string> verbs = FtpVerbs();
        return std::find(verbs.begin(), verbs.end(), verb) - verbs.begin();
    }
};

} // namespace

TEST_F(FetchFixture, FetchesWhatDiffersThroughTheServerBuiltArchive) {
    std::vector<std::string> fetched = FetchPrograms();
    // The program folder starts without these files, so the whole candidate list is fetched.
    EXPECT_EQ(fetched.size(), static_cast<size_t>(wizardState.RemoteProgramFiles.Count()));
    for (const char* name : {"VELMAR.EXE", "Contab.EXE"})
        EXPECT_EQ(Read(state.ProgramFolder + name),
                  Read(sandbox.LocalPath(std::string("/Updates/Velmar/") + name)))
            << name;
    EXPECT_TRUE(std::filesystem::exists(state.ProgramFolder + "AB-12.lst")) << "the request list stays";
    // The archive goes on both sides and the uploaded list goes from the server; of the request,
    // the local list alone remains.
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
    // The first fetch has already uploaded its list, so the count is compared with its earlier
    // value and not with zero.
    long storesBefore = stores();
    EXPECT_TRUE(FetchPrograms().empty());
    EXPECT_EQ(stores(), storesBefore) << "no list is uploaded";
    // With nothing to fetch no transfer moves the bar, so it has to be filled all the same.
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
            // The operator gets one fixed text for all three kinds of damage; the particular
            // reason goes to the log alone.
            EXPECT_STREQ(error.what(), "Il file compresso non è valido o è corrotto") << mode;
        }
        EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program") << mode;
        EXPECT_FALSE(view.zipProgressVisible);
        // The log tells support why.
        std::string logged =
            "Il file compresso \"" + state.ProgramFolder + "AB-12.zip\" non è valido o è corrotto: ";
        // The log grows over the three modes, so the search runs from the end to find this mode's
        // line.
        size_t at = LogText().rfind(logged);
        ASSERT_NE(at, std::string::npos) << mode << LogText();
        // The rest of the line after the fixed text. With the line at 100, a fixed text of 60
        // characters and the line's end at 175, it is the 15 characters from 160.
        std::string reason =
            LogText().substr(at + logged.size(), LogText().find('\n', at) - at - logged.size());
        EXPECT_FALSE(reason.empty()) << mode;
        if (std::string(mode) == "crc") {
            EXPECT_NE(reason.find("CRC"), std::string::npos) << reason;
        }
    }
}

TEST_F(FetchFixture, APackingPageThatNeverCompletesTimesOut) {
    // The server accepts the request but never finishes packing. At 2000 ticks a pump, about 60
    // pumps use up the 120,000 ms.
    sandbox.SetFaults({{"pack_delay", "never"}});
    // Each pump lets two seconds pass: the 120-second limit comes quickly.
    view.onPump = [this] { clock.tick += 2000; };
    try {
        FetchPrograms();
        FAIL() << "no time-out";
    } catch (const std::exception& error) {
        // Only the start is compared, because the address that follows depends on the sandbox.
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
    FileHolder holder(path);
    try {
        FetchPrograms();
        ADD_FAILURE() << "the fetch went on";
    } catch (const std::exception& error) {
        // The inner text is the one DecideDownload throws for a file in use; the fetch wraps it
        // with the listed name and the local path.
        EXPECT_EQ(std::string(error.what()), "Il file \"VELMAR.EXE\" non può essere aggiornato in \"" + path +
                                                 "\" per l'errore: \"Impossibile accedere a " + path +
                                                 ". File in uso da un altro processo.\"");
    }
}

TEST(ElapsedTicks, CountsAcrossTheWrap) {
    EXPECT_EQ(ElapsedTicks(1000, 1500), 500u);
    // From 0xFFFFFF00 to 0xFFFFFFFF are 0xFF ticks, and 0x100 more from zero make 0x1FF, or 511. A
    // plain unsigned subtraction gives 512 and would not pass here.
    EXPECT_EQ(ElapsedTicks(0xFFFFFF00u, 0x100u), 0x1FFu);
}

TEST_F(FetchFixture, ATransferCutInTheMiddleEndsTheFetchAndLeavesTheProgramsAlone) {
    std::ofstream(state.ProgramFolder + "VELMAR.EXE", std::ios::binary) << "the old program";
    // The server closes the connection after 64 bytes of the archive, so a part of it has already
    // arrived.
    sandbox.SetFaults({{"drop_after", {{"AB-12.zip", 64}}}});
    EXPECT_EQ(FetchError(), "426 Connection closed; transfer aborted.")
        << "the operator sees the server's reply";
    EXPECT_NE(LogText().find("Trasferimento del file \"AB-12.zip\" non riuscito: 426 Connection closed; "
                             "transfer aborted.\n"),
              std::string::npos)
        << LogText();
    // The download has to be complete before an installed file is touched.
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program");
    EXPECT_TRUE(wizardState.TransferProgressBar.empty()) << "the bar is let go whatever happened";
    EXPECT_EQ(wizardState.RemoteFileSize, -1);
}

TEST_F(FetchFixture, AnArchiveTheServerDoesNotHaveIsAMissingFileWhateverTheReply) {
    // The second pass words the 550 reply differently, so the missing file must be recognised by
    // its code and not by its text.
    for (bool otherTexts : {false, true}) {
        sandbox.SetFaults({{"missing", {"AB-12.zip"}}, {"other_550_texts", otherTexts}});
        EXPECT_EQ(FetchError(), "File \"AB-12.zip\" non trovato sul server") << otherTexts;
        // The operator sees a text of our own, so the log is where the server's reply is kept.
        EXPECT_NE(LogText().find("Trasferimento del file \"AB-12.zip\" non riuscito: 550 "),
                  std::string::npos)
            << LogText();
    }
}

TEST_F(FetchFixture, ALocalCopyNamedWithOtherCaseIsReplacedNotDoubled) {
    std::ofstream(state.ProgramFolder + "velmar.exe", std::ios::binary)
        << "the old program, named as on Windows";
    FetchPrograms();
    // The new bytes go in under the local spelling, although the server lists the file as
    // VELMAR.EXE.
    EXPECT_EQ(Read(state.ProgramFolder + "velmar.exe"),
              Read(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));
    // Where the file system tells case apart, installing under the listed name would leave two
    // copies.
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "VELMAR.EXE"));
}

// A request that never reached the packing page must not install the archive an earlier request
// left on the server.
TEST_F(FetchFixture, ALeftoverArchiveIsDeletedBeforeTheRequestAndAFailedRequestEndsTheFetch) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"the HTTPS port closed", [&] { wizardState.Deploy.UpdateServerHttpsPort = ClosedPort(); }, ""},
        {"a listed file gone before packing",
         [&] { std::filesystem::remove(sandbox.LocalPath("/Updates/Velmar/Contab.EXE")); },
         "risposta HTTP 404"},
    };
    for (const Case& c : cases) {
        // The first case leaves a closed port behind; the second has to reach the packing page to
        // get its 404.
        wizardState.Deploy.UpdateServerHttpsPort = sandbox.HttpsPort();
        std::ofstream(state.ProgramFolder + "VELMAR.EXE", std::ios::binary) << "the old program";
        // A valid archive with recognisable bytes: were it downloaded by mistake, it would install
        // without complaint and VELMAR.EXE would show this text.
        dir.Write("stale/VELMAR.EXE", "from an earlier request");
        ASSERT_TRUE(platform::CreateOneFileZip(dir.File("stale/VELMAR.EXE"),
                                               sandbox.LocalPath("/_zip/AB-12.zip"),
                                               platform::ZipMethod::Deflate, {})
                        .Done());
        c.spoil();
        std::string error = FetchError();
        EXPECT_EQ(error.rfind("Richiesta al sito non riuscita\r\nhttps://", 0), 0u)
            << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the old program") << c.what;
        EXPECT_FALSE(std::filesystem::exists(sandbox.LocalPath("/_zip/AB-12.zip"))) << c.what;
        // With the old archive deleted before the list is uploaded, an archive found later can
        // only belong to this request.
        EXPECT_LT(Position("DELE /_zip/AB-12.zip"), Position("STOR /_zip/AB-12.txt")) << c.what;
    }
}

TEST_F(FetchFixture, OnlyTheFilesAskedForAreInstalled) {
    // The server packs two files that the request list did not name.
    sandbox.SetFaults(
        {{"pack_also", {"/Updates/Velmar/Release.txt", "/Updates/Velmar/Modifiche/it/000001.txt"}}});
    std::vector<std::string> fetched = FetchPrograms();
    EXPECT_FALSE(fetched.empty());
    for (const char* unasked : {"Release.txt", "000001.txt"})
        EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + unasked)) << unasked;
    // Extra entries are passed over and do not fail the fetch: the files asked for still arrive.
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"),
              Read(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));
}

TEST_F(FetchFixture, AFileAskedForThatTheArchiveLacksEndsTheFetchNamingIt) {
    sandbox.SetFaults({{"leave_out", {"Contab.EXE"}}});
    EXPECT_EQ(FetchError(), "Il file \"Contab.EXE\" manca nell'archivio \"AB-12.zip\" preparato dal server");
    EXPECT_NE(LogText().find("Il file \"Contab.EXE\" manca nell'archivio"), std::string::npos);
    // VELMAR.EXE was in the archive, but one lacking entry holds back the whole of it, so no mix
    // of old and new programs results.
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "VELMAR.EXE")) << "nothing is installed";
}

TEST_F(FetchFixture, EachFileGoesIntoItsOwnFolder) {
    masks.InstalledGroups = 3; // the reports' group too
    // The fixture read the candidates under the former groups, so the reports are not among them
    // until this second reading.
    ReadProgramCandidates();
    FetchPrograms();
    // The server keeps the file directly in the release folder; the Report folder exists on the
    // local side alone.
    EXPECT_EQ(Read(state.ProgramFolder + "Report/Fatture.rpt"),
              Read(sandbox.LocalPath("/Updates/Velmar/Fatture.rpt")));
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "Fatture.rpt"));
    // The second decision must look for the report in its own folder, or it would seem missing on
    // each run.
    EXPECT_TRUE(FetchPrograms().empty()) << "what is in place is not fetched again";
}

TEST_F(FetchFixture, TheServersSpellingOfANameIsAskedFor) {
    // The catalogue says STAMPE.DAT but the served file is Stampe.dat. A server that tells case
    // apart would not find the catalogue's spelling.
    Publish("14:Stampe:20240301120000:STAMPE.DAT:.:1.0.0", "Stampe.dat", "report layouts");
    std::vector<std::string> fetched = FetchPrograms();
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), state.ProgramFolder + "Stampe.dat"), fetched.end());
    EXPECT_EQ(Read(state.ProgramFolder + "Stampe.dat"), "report layouts");
    // The request list holds full server paths, one to a line, with CRLF ends.
    EXPECT_NE(Read(state.ProgramFolder + "AB-12.lst").find("/Updates/Velmar/Stampe.dat\r\n"),
              std::string::npos);
}

// Only the self-update, which checks the maker's signature, may replace the updater.
TEST_F(FetchFixture, TheProgramFetchLeavesTheUpdaterOut) {
    // Alias leads back to the program folder itself, so Alias/NolvoUpdate.EXE is the updater under
    // a path that a comparison of text would not recognise.
    std::filesystem::create_directory_symlink(".", state.ProgramFolder + "Alias");
    for (const char* folder : {".", "Alias"}) {
        std::ofstream(state.ProgramFolder + "NolvoUpdate.EXE", std::ios::binary) << "the running updater";
        Publish(std::string("2:Rinnovo:20240301120000:NolvoUpdate.EXE:") + folder + ":", "NolvoUpdate.EXE",
                "an updater nobody signed");
        // The updater is among the candidates, so its absence below shows that the fetch left it
        // out and not that it was never listed.
        ASSERT_NE(wizardState.RemoteProgramFiles.IndexOfName("NOLVOUPDATE.EXE"), -1) << folder;
        std::vector<std::string> fetched = FetchPrograms();
        EXPECT_EQ(Read(state.ProgramFolder + "NolvoUpdate.EXE"), "the running updater") << folder;
        for (const std::string& path : fetched)
            EXPECT_EQ(path.find("NolvoUpdate"), std::string::npos) << folder;
        // It is not even asked of the server, rather than being dropped when the archive is
        // installed.
        EXPECT_EQ(Read(state.ProgramFolder + "AB-12.lst").find("NolvoUpdate"), std::string::npos) << folder;
    }
}

TEST(IsUpdaterFile, TheUpdatersOwnFileInAnyCaseAndThroughAnyNameOfItsFolder) {
    TempDir dir;
    GlobalState state;
    state.ProgramFolder = dir.File("Velmar") + "/";
    std::filesystem::create_directories(dir.File("Velmar/Report"));
    std::filesystem::create_directory_symlink("Velmar", dir.File("Link"));
    // The answer is true when the name matches in any case and the folder resolves to
    // ProgramFolder, as through "./" or Link. The same name in Report is another file, and so are
    // names that merely contain it. No updater file is created, so the answer must not depend on
    // one existing.
    struct Case {
        std::string path;
        bool updater;
    } cases[] = {
        {state.ProgramFolder + "NolvoUpdate.EXE", true},
        {state.ProgramFolder + "nolvoupdate.exe", true},
        {state.ProgramFolder + "./NolvoUpdate.EXE", true},
        {dir.File("Link/NolvoUpdate.EXE"), true},
        {state.ProgramFolder + "Report/NolvoUpdate.EXE", false},
        {state.ProgramFolder + "NolvoUpdate.EXE.sig", false},
        {state.ProgramFolder + "~NolvoUpdate.EXE", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdaterFile(c.path, state), c.updater) << c.path;
}

// The release is signed: an entry of the server's archive whose bytes are not the published
// ones is refused, and the installed file stays byte for byte as it was; so do the files whose
// entries came before it and were written already.
TEST_F(FetchFixture, ATamperedEntryLeavesTheInstalledFileAsItWas) {
    std::ofstream(state.ProgramFolder + "VELMAR.EXE", std::ios::binary) << "the installed program";
    sandbox.SetFaults({{"tamper", {"VELMAR.EXE"}}});
    std::string error = FetchError();
    // The error names the file by its server path, since it is the server's copy that was refused.
    EXPECT_NE(error.find("\"/Updates/Velmar/VELMAR.EXE\""), std::string::npos) << error;
    EXPECT_NE(error.find("manifesto firmato"), std::string::npos) << error;
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), "the installed program");
    sandbox.ClearFaults();
    // A clean fetch restores the files and also tells the archive's order, which the second half
    // needs to choose its entry.
    const std::vector<std::string> fetched = FetchPrograms(); // in the archive's order
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"),
              Read(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));

    // At least two files, so that an entry comes before the tampered one.
    ASSERT_GE(fetched.size(), 2u);
    std::map<std::string, std::string> installed;
    for (const std::string& path : fetched) {
        // Each file gets bytes of its own, so one that took the release's bytes, or another
        // file's, is noticed.
        installed[path] = "the installed " + std::filesystem::path(path).filename().string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << installed[path];
    }
    // With the last entry tampered, the ones before it have already been written when the refusal
    // comes, so their old bytes have to be kept or put back.
    std::string last = std::filesystem::path(fetched.back()).filename().string();
    sandbox.SetFaults({{"tamper", {last}}});
    auto folderNames = [&] {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::recursive_directory_iterator(state.ProgramFolder))
            names.push_back(item.path().string());
        // Directory iteration has no set order, so the names are sorted before the two lists are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after the earlier fetches, so AB-12.lst is already in it and the next request list
    // adds no name.
    const std::vector<std::string> before = folderNames();
    error = FetchError();
    EXPECT_NE(error.find("\"/Updates/Velmar/" + last + "\""), std::string::npos) << error;
    for (const auto& [path, bytes] : installed)
        EXPECT_EQ(Read(path), bytes) << path;
    EXPECT_EQ(folderNames(), before) << "no temporary file stays";
}
