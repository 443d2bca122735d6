#include "server/ReleaseVerification.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/FtpClient.h"
#include "platform/PageLoader.h"
#include "server/FtpSession.h"
#include "server/SigningKeyChain.h"
#include "support/FakeClock.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/Signer.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

const char kFolder[] = "/Updates/Velmar";

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The key the sandbox signs with is the maker's of the test, so that a test can sign manifests
// of its own making.
UpdateServerSandbox::Options SignedBy(const Signer& maker, const TempDir& keys) {
    keys.Write("maker.key", maker.SecretKey() + "\n", 0600);
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--signing-key", keys.File("maker.key")};
    return options;
}

// An installation of the sandbox's release: the session, a private run folder, the machine's
// settings store.
struct ReleaseFixture : ::testing::Test {
    ReleaseFixture() : sandbox(SignedBy(maker, keys)) {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("run"));
        state.ProgramFolder = dir.File("Velmar") + "/";
        state.TempFolder = dir.File("run") + "/";
        UseSandbox(wizardState.Deploy, sandbox);
        wizardState.ProductCode = "AB-12";
        view.checked["cbPassiveMode"] = true;
        clock.now = std::chrono::system_clock::now();
        ftp.DoConnectFTP();
        EXPECT_TRUE(ftp.ChangeDirOnHost(kFolder));
    }

    ReleaseVerificationContext Context() { return {state, wizardState, log, ftp, registry, clock}; }

    std::string RefusalOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const RinnovoError& error) {
            return error.what();
        }
        return {};
    }

    std::string ManifestPath() const { return sandbox.LocalPath("/Updates/Velmar/Release.manifest"); }
    std::string SignaturePath() const { return ManifestPath() + ".sig"; }

    // Publishes a manifest of the test's own, signed with the maker's key.
    void PublishSigned(const std::string& text) const {
        Write(ManifestPath(), text);
        Write(SignaturePath(), maker.Sign(text));
    }

    std::string LogText() const { return view.ResultText(); }

    // A key file of the test's, for the sandbox's rotated switch.
    std::string KeyFile(const Signer& key) const {
        std::string name = "key-" + std::to_string(keyFiles++) + ".key";
        keys.Write(name, key.SecretKey() + "\n", 0600);
        return keys.File(name);
    }
    // The keys this machine keeps: the key, since when, and the key it was reached from.
    std::vector<std::string> Trusted() const {
        return {registry.RegReadString(false, "Settings", kTrustedKeyValue, ""),
                registry.RegReadString(false, "Settings", kTrustedKeySinceValue, ""),
                registry.RegReadString(false, "Settings", kTrustedKeyRootValue, "")};
    }
    std::string ChainPath() const { return sandbox.LocalPath("/Updates/Velmar/Release.keys"); }

    Signer maker;
    TempDir keys;
    UpdateServerSandbox sandbox;
    TempDir dir;
    GlobalState state;
    WizardState wizardState;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    platform::FtpClient client;
    FtpSession ftp{{state, wizardState, view, log, client}};
    platform::SettingsStore store{dir.File("user.reg"), dir.File("system.reg")};
    Registry registry{store};
    mutable int keyFiles = 0;
};

// One rotation of the maker's, signed by the key it replaces.
std::string RotationLine(const Signer& from, const Signer& next, const std::string& since,
                         const Signer* signedBy = nullptr) {
    KeyRotation rotation{from.PublicKey(), next.PublicKey(), 0, {}};
    EXPECT_TRUE(ParseUtcTime(since, rotation.From));
    std::string signature = (signedBy ? *signedBy : from).Sign(RotationStatement(rotation));
    return "rotation " + from.PublicKey() + " " + next.PublicKey() + " " + since + " " +
           signature.substr(0, signature.size() - 1) + "\n";
}

std::string Chain(const std::vector<std::string>& rotations) {
    std::string text = "Rinnovo-Release-Keys 1\n";
    for (const std::string& rotation : rotations)
        text += rotation;
    return text + "end " + std::to_string(rotations.size()) + "\n";
}

} // namespace

TEST_F(ReleaseFixture, ASignedReleaseIsVerifiedFromTheRunsPrivateFolder) {
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    const ReleaseManifest& release = *wizardState.VerifiedRelease;
    EXPECT_EQ(release.NotesLevel, 9) << "the sample's Release.txt publishes notes level 9";
    const ReleaseFile* program = release.FindFile("VELMAR.EXE");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Size, std::filesystem::file_size(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));
    EXPECT_NE(release.FindFile("Modifiche/it/000007.txt"), nullptr);
    EXPECT_EQ(release.FindFile("Release.manifest"), nullptr);
    EXPECT_EQ(Read(state.TempFolder + "Release.manifest"), Read(ManifestPath()));
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "Release.manifest"));
    EXPECT_NE(LogText().find("Rilascio verificato: livello database 5, livello note 9, preparato il "),
              std::string::npos)
        << LogText();
}

// Every way a manifest can fail the run refuses the release, with what went wrong, and leaves
// no verified manifest behind.
TEST_F(ReleaseFixture, ABadManifestRefusesTheRelease) {
    const std::string manifest = Read(ManifestPath());
    const std::string signature = Read(SignaturePath());
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = manifest;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string velmarLine = manifest.substr(manifest.find("file ", manifest.find("UpdProg.txt")));
    const std::string secondLine = velmarLine.substr(0, velmarLine.find('\n') + 1);
    Signer stranger;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string expected;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(ManifestPath()); },
         "Aggiornamento rifiutato: il server non offre il manifesto firmato del rilascio "
         "(\"/Updates/Velmar/Release.manifest\")"},
        {"unsigned", [&] { std::filesystem::remove(SignaturePath()); },
         "Aggiornamento rifiutato: il server non offre la firma del manifesto del rilascio "
         "(\"/Updates/Velmar/Release.manifest.sig\")"},
        {"not a signature", [&] { Write(SignaturePath(), "firma\n"); },
         "Aggiornamento rifiutato: firma mancante o non valida"},
        {"another key", [&] { wizardState.Deploy.UpdateSigningKey = stranger.PublicKey(); },
         "Aggiornamento rifiutato: la firma del manifesto del rilascio "
         "(\"/Updates/Velmar/Release.manifest\") "
         "non corrisponde"},
        {"signed by another key", [&] { Write(SignaturePath(), stranger.Sign(manifest)); },
         "non corrisponde"},
        {"tampered", [&] { Write(ManifestPath(), edited("notes-level 9", "notes-level 8")); },
         "non corrisponde"},
        {"truncated", [&] { Write(ManifestPath(), manifest.substr(0, manifest.size() / 2)); },
         "non corrisponde"},
        {"truncated, signed so", [&] { PublishSigned(manifest.substr(0, manifest.find("end "))); },
         "Aggiornamento rifiutato: manifesto del rilascio non valido: il manifesto è troncato"},
        {"unknown version", [&] { PublishSigned(edited("Manifest 1", "Manifest 2")); },
         "riga 1: versione del formato \"2\" non supportata"},
        {"a path with ..", [&] { PublishSigned(edited(" VELMAR.EXE\n", " ../VELMAR.EXE\n")); },
         "percorso con \"..\": \"../VELMAR.EXE\""},
        {"an absolute path", [&] { PublishSigned(edited(" VELMAR.EXE\n", " /usr/bin/VELMAR.EXE\n")); },
         "percorso assoluto"},
        {"a file listed twice", [&] { PublishSigned(edited(secondLine, secondLine + secondLine)); },
         "elencato due volte"},
        {"in another case too",
         [&] {
             std::string lower = secondLine;
             lower.replace(lower.find("VELMAR.EXE"), 10, "velmar.exe");
             PublishSigned(edited(secondLine, secondLine + lower));
         },
         "file \"velmar.exe\" elencato due volte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(ManifestPath(), manifest);
        Write(SignaturePath(), signature);
        wizardState.Deploy.UpdateSigningKey = sandbox.PublicKey();
        VerifyRelease(Context());
        ASSERT_TRUE(wizardState.VerifiedRelease);

        c.spoil();
        std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
        EXPECT_NE(refusal.find(c.expected), std::string::npos) << refusal;
        EXPECT_FALSE(wizardState.VerifiedRelease);
    }
}

// The last release this machine installed is kept once a run succeeded: an older one is refused,
// the same one is taken again, and the record never goes back.
TEST_F(ReleaseFixture, AnOlderReleaseIsRefusedOnceANewerOneWasInstalled) {
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    EXPECT_EQ(registry.RegReadString(false, "Settings", kVerifiedMadeAtValue, ""), "")
        << "nothing is recorded before the run's end";
    RecordVerifiedRelease(wizardState, registry);
    const ReleaseManifest installed = *wizardState.VerifiedRelease;
    EXPECT_EQ(registry.RegReadString(false, "Settings", kVerifiedMadeAtValue, ""),
              UtcTimeText(installed.MadeAt));
    EXPECT_EQ(registry.RegReadInteger(false, "Settings", kVerifiedNotesLevelValue, -1), 9);
    EXPECT_EQ(registry.RegReadInteger(false, "Settings", kVerifiedDbLevelValue, -1), 5);

    VerifyRelease(Context());
    EXPECT_TRUE(wizardState.VerifiedRelease) << "the same release again";

    std::string later = UtcTimeText(installed.MadeAt + 86400);
    struct Case {
        nlohmann::json oldManifest;
        const char* what;
    } cases[] = {
        {nlohmann::json::object(), "the same levels, made a day earlier"},
        {{{"notes_level", 8}, {"made_at", later}}, "a lower notes level, made later"},
        {{{"db_level", 4}, {"notes_level", 10}, {"made_at", later}}, "a lower database level"},
    };
    for (const Case& c : cases) {
        sandbox.SetFaults({{"old_manifest", c.oldManifest}});
        EXPECT_EQ(RefusalOf([&] { VerifyRelease(Context()); }),
                  "Il server offre una versione precedente a quella già installata")
            << c.what;
        EXPECT_FALSE(wizardState.VerifiedRelease);
    }
    EXPECT_NE(LogText().find("ultimo rilascio installato: livello database 5, livello note 9"),
              std::string::npos)
        << LogText();

    // A newer release is taken; a run that ends with an older manifest in hand records nothing.
    sandbox.SetFaults({{"old_manifest", {{"notes_level", 10}, {"made_at", later}}}});
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    EXPECT_EQ(wizardState.VerifiedRelease->NotesLevel, 10);
    RecordVerifiedRelease(wizardState, registry);
    wizardState.VerifiedRelease = installed;
    RecordVerifiedRelease(wizardState, registry);
    EXPECT_EQ(registry.RegReadInteger(false, "Settings", kVerifiedNotesLevelValue, -1), 10);
    EXPECT_EQ(registry.RegReadString(false, "Settings", kVerifiedMadeAtValue, ""), later);
}

TEST_F(ReleaseFixture, AReleaseOlderThanTheDaysAllowedIsRefused) {
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    auto madeAt =
        std::chrono::system_clock::time_point(std::chrono::seconds(wizardState.VerifiedRelease->MadeAt));
    wizardState.Deploy.ReleaseMaxAgeDays = 30;
    clock.now = madeAt + std::chrono::hours(24 * 30);
    VerifyRelease(Context());
    EXPECT_TRUE(wizardState.VerifiedRelease) << "thirty days old is still allowed";

    clock.now = madeAt + std::chrono::hours(24 * 30) + std::chrono::seconds(1);
    std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
    EXPECT_NE(refusal.find("Aggiornamento rifiutato: il rilascio offerto dal server è stato preparato il " +
                           UtcTimeText(std::chrono::system_clock::to_time_t(madeAt)) +
                           ", più di 30 giorni fa (ReleaseMaxAgeDays)"),
              std::string::npos)
        << refusal;

    wizardState.Deploy.ReleaseMaxAgeDays = 0;
    clock.now = madeAt + std::chrono::hours(24 * 3650);
    VerifyRelease(Context());
    EXPECT_TRUE(wizardState.VerifiedRelease) << "no limit by default";
}

// Each fetched file is held to its line: the bytes the server serves in place of the published
// ones, a file cut short and a file the manifest does not list are refused, naming the file.
TEST_F(ReleaseFixture, AFileIsUsedOnlyWhenItIsTheOneTheMakerSigned) {
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    const std::string local = state.ProgramFolder + "VELMAR.EXE";
    ASSERT_TRUE(ftp.DownloadFile("VELMAR.EXE", local));
    VerifyFetchedFile(wizardState, "/Updates/Velmar/VELMAR.EXE", local);
    VerifyFetchedBytes(wizardState, "/Updates/Velmar/VELMAR.EXE", Read(local));

    sandbox.SetFaults({{"tamper", {"VELMAR.EXE"}}});
    ASSERT_TRUE(ftp.DownloadFile("VELMAR.EXE", local)) << "the same size: the transfer itself looks sound";
    const std::string tampered =
        "Il file \"/Updates/Velmar/VELMAR.EXE\" scaricato dal server non corrisponde al "
        "manifesto firmato del rilascio (impronta SHA-256 diversa): non viene usato";
    EXPECT_EQ(RefusalOf([&] { VerifyFetchedFile(wizardState, "/Updates/Velmar/VELMAR.EXE", local); }),
              tampered);
    EXPECT_EQ(RefusalOf([&] { VerifyFetchedBytes(wizardState, "/Updates/Velmar/VELMAR.EXE", Read(local)); }),
              tampered);

    sandbox.ClearFaults();
    ASSERT_TRUE(ftp.DownloadFile("VELMAR.EXE", local));
    std::string whole = Read(local);
    Write(local, whole.substr(0, 10));
    EXPECT_NE(RefusalOf([&] {
                  VerifyFetchedFile(wizardState, "/Updates/Velmar/VELMAR.EXE", local);
              }).find("(dimensione 10 byte invece di " + std::to_string(whole.size()) + ")"),
              std::string::npos);

    // Served, but left out of the manifest (a name that begins with a dot), or outside the release.
    Write(sandbox.LocalPath("/Updates/Velmar/.Extra.EXE"), "not published");
    ASSERT_TRUE(ftp.DownloadFile(".Extra.EXE", state.ProgramFolder + ".Extra.EXE"));
    for (const std::string remote : {"/Updates/Velmar/.Extra.EXE", "/_zip/.Extra.EXE", "/Updates/Velmar"})
        EXPECT_EQ(
            RefusalOf([&] { VerifyFetchedFile(wizardState, remote, state.ProgramFolder + ".Extra.EXE"); }),
            "Il file \"" + remote +
                "\" scaricato dal server non è elencato nel manifesto firmato del rilascio: non viene usato");
}

// Without a signing key the updater works as it always has and says so once; with one, a
// check before the release was verified refuses.
TEST_F(ReleaseFixture, WithoutASigningKeyNothingIsVerifiedAndTheLogSaysSoOnce) {
    const std::string local = state.ProgramFolder + "VELMAR.EXE";
    ASSERT_TRUE(ftp.DownloadFile("VELMAR.EXE", local));
    EXPECT_NE(RefusalOf([&] {
                  VerifyFetchedFile(wizardState, "/Updates/Velmar/VELMAR.EXE", local);
              }).find("non può essere verificato: il manifesto firmato del rilascio non è stato letto"),
              std::string::npos);
    EXPECT_THROW(FetchedEntryChecks(wizardState, kFolder), RinnovoError);

    wizardState.Deploy.UpdateSigningKey.clear();
    size_t before = sandbox.Commands().size();
    VerifyRelease(Context());
    VerifyRelease(Context());
    EXPECT_FALSE(wizardState.VerifiedRelease);
    std::string logged = LogText();
    const std::string notice =
        "Aggiornamento non verificato: nessuna chiave di firma configurata (UpdateSigningKey)";
    ASSERT_NE(logged.find(notice), std::string::npos) << logged;
    EXPECT_EQ(logged.find(notice), logged.rfind(notice)) << "once per run";
    EXPECT_EQ(sandbox.Commands().size(), before) << "nothing is fetched for it";

    sandbox.SetFaults({{"tamper", {"VELMAR.EXE"}}});
    ASSERT_TRUE(ftp.DownloadFile("VELMAR.EXE", local));
    VerifyFetchedFile(wizardState, "/Updates/Velmar/VELMAR.EXE", local);
    EXPECT_FALSE(FetchedEntryChecks(wizardState, kFolder));
}

// The server's archive holds a tampered program file: its entry fails its check, and the
// extraction leaves the installed file byte for byte as it was.
TEST_F(ReleaseFixture, ATamperedEntryOfTheServersArchiveLeavesTheInstalledFile) {
    VerifyRelease(Context());
    const std::string installed = "the installed VELMAR.EXE";
    Write(state.ProgramFolder + "VELMAR.EXE", installed);
    platform::PageLoader page(platform::PageTrust{sandbox.CaFile(), {}});
    auto packed = [&](const std::string& archive) {
        Write(state.ProgramFolder + "AB-12.lst",
              wizardState.Deploy.ServerRootPath + "/Updates/Velmar/Contab.EXE\r\n" +
                  wizardState.Deploy.ServerRootPath + "/Updates/Velmar/VELMAR.EXE\r\n");
        ASSERT_TRUE(ftp.ChangeDirOnHost("/_zip"));
        ftp.StoreFile(state.ProgramFolder + "AB-12.lst", "AB-12.txt");
        std::string address = "https://" + sandbox.Host() + ":" + std::to_string(sandbox.HttpsPort()) +
                              "/_bin/_DoZipFromList.php?list=AB-12&datetime=1";
        ASSERT_EQ(page.Navigate(address, {}), platform::PageOutcome::Loaded) << page.Error();
        ftp.RetrieveFile("AB-12.zip", archive);
    };

    sandbox.SetFaults({{"tamper", {"VELMAR.EXE"}}});
    packed(state.TempFolder + "AB-12.zip");
    platform::ZipHooks hooks;
    hooks.checkEntry = FetchedEntryChecks(wizardState, kFolder);
    const std::string refusal =
        "Il file \"/Updates/Velmar/VELMAR.EXE\" scaricato dal server non corrisponde al "
        "manifesto firmato del rilascio (impronta SHA-256 diversa): non viene usato";
    const std::vector<platform::ZipTarget> targets = {{"Contab.EXE", state.ProgramFolder + "Contab.EXE"},
                                                      {"VELMAR.EXE", state.ProgramFolder + "VELMAR.EXE"}};
    platform::ZipResult extracted =
        platform::ExtractZipEntries(state.TempFolder + "AB-12.zip", targets, hooks);
    EXPECT_EQ(extracted.outcome, platform::ZipOutcome::Refused);
    EXPECT_EQ(extracted.error, refusal);
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"), installed);

    sandbox.ClearFaults();
    packed(state.TempFolder + "AB-12.zip");
    platform::ZipResult good = platform::ExtractZipEntries(state.TempFolder + "AB-12.zip", targets, hooks);
    ASSERT_TRUE(good.Done()) << good.error;
    EXPECT_EQ(Read(state.ProgramFolder + "VELMAR.EXE"),
              Read(sandbox.LocalPath("/Updates/Velmar/VELMAR.EXE")));
}

// The maker moves the release on to a new key, and later to another: an installation follows the
// chain from the key it trusts, one rotation or two at once, and keeps the newest key only when
// told to at the end of a run that went through; from then on a manifest the old key signed is
// refused.
TEST_F(ReleaseFixture, TheChainOfKeysIsFollowedFromTheTrustedKeyAndRetiresTheOldOnes) {
    Signer first, second;
    const std::string firstFile = KeyFile(first), secondFile = KeyFile(second);
    sandbox.SetFaults({{"rotated", {firstFile}}});
    VerifyRelease(Context());
    ASSERT_TRUE(wizardState.VerifiedRelease);
    EXPECT_EQ(wizardState.ReleaseSigningKey, first.PublicKey());
    EXPECT_EQ(ReleaseSigningKey(wizardState), first.PublicKey()) << "the updater's signature too";
    EXPECT_NE(LogText().find("Chiave di firma del rilascio sostituita dal "), std::string::npos) << LogText();
    EXPECT_NE(LogText().find(": da " + maker.PublicKey() + " a " + first.PublicKey()), std::string::npos);
    EXPECT_EQ(Trusted(), (std::vector<std::string>{"", "", ""})) << "nothing is kept before the run's end";
    RecordVerifiedRelease(wizardState, registry);
    const std::vector<std::string> afterOne = Trusted();
    EXPECT_EQ(afterOne[0], first.PublicKey());
    EXPECT_EQ(afterOne[2], maker.PublicKey());
    int64_t since = 0;
    EXPECT_TRUE(ParseUtcTime(afterOne[1], since));
    EXPECT_EQ(since, wizardState.ReleaseSigningKeySince);

    // A second rotation: from the key kept, one step on.
    sandbox.SetFaults({{"rotated", {firstFile, secondFile}}});
    view.resultLines.clear();
    VerifyRelease(Context());
    EXPECT_EQ(wizardState.ReleaseSigningKey, second.PublicKey());
    EXPECT_EQ(LogText().find(": da " + maker.PublicKey()), std::string::npos) << LogText();
    EXPECT_NE(LogText().find(": da " + first.PublicKey() + " a " + second.PublicKey()), std::string::npos);
    // An installation still at the deployment's key takes both rotations at once.
    platform::SettingsStore otherStore{dir.File("other-user.reg"), dir.File("other-system.reg")};
    Registry otherMachine{otherStore};
    VerifyRelease({state, wizardState, log, ftp, otherMachine, clock});
    EXPECT_EQ(wizardState.ReleaseSigningKey, second.PublicKey());
    RecordVerifiedRelease(wizardState, registry);
    EXPECT_EQ(Trusted()[0], second.PublicKey());

    // The server goes back to the first key: its manifest is refused, naming the retired key; so
    // is the chain of one rotation only, which does not hold the key kept.
    sandbox.SetFaults(nlohmann::json::object());
    std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
    EXPECT_NE(refusal.find("Aggiornamento rifiutato: il manifesto del rilascio "
                           "(\"/Updates/Velmar/Release.manifest\") è firmato con una chiave ritirata (" +
                           maker.PublicKey() + "): vale solo la chiave " + second.PublicKey()),
              std::string::npos)
        << refusal;
    EXPECT_FALSE(wizardState.VerifiedRelease);
    sandbox.SetFaults({{"rotated", {firstFile}}});
    refusal = RefusalOf([&] { VerifyRelease(Context()); });
    EXPECT_NE(refusal.find("non comprende la chiave di firma di questa installazione"), std::string::npos)
        << refusal;
    EXPECT_FALSE(wizardState.VerifiedRelease);
    EXPECT_EQ(Trusted()[0], second.PublicKey());
}

// A release file whose transfer breaks is not taken for one the server left out: a cut chain of
// keys would leave the installation at a retired key, a cut manifest would read as none offered.
TEST_F(ReleaseFixture, AReleaseFileWhoseTransferBreaksRefusesTheReleaseForWhatItIs) {
    Signer first;
    const std::string firstFile = KeyFile(first);
    for (const char* name : {"Release.keys", "Release.manifest", "Release.manifest.sig"}) {
        sandbox.SetFaults({{"rotated", {firstFile}}, {"drop_after", {{name, 10}}}});
        std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
        EXPECT_NE(refusal.find("il file \"/Updates/Velmar/" + std::string(name) +
                               "\" non è stato scaricato per intero dal server"),
                  std::string::npos)
            << name << ": " << refusal;
        EXPECT_FALSE(wizardState.VerifiedRelease) << name;
    }
    // Left out, the chain is simply not there: the release signed with the deployment's key holds.
    sandbox.SetFaults(nlohmann::json::object());
    VerifyRelease(Context());
    EXPECT_TRUE(wizardState.VerifiedRelease);
}

// A chain that does not lead on from the trusted key, whatever is wrong with it, refuses the
// release before its manifest counts, and nothing is kept.
TEST_F(ReleaseFixture, AChainThatDoesNotLeadOnFromTheTrustedKeyRefusesTheRelease) {
    Signer first, second, third, stranger;
    const std::string t1 = "2026-01-10T08:00:00Z", t2 = "2026-02-10T08:00:00Z";
    struct Case {
        const char* what;
        std::string chain;
        std::string expected;
    } cases[] = {
        {"a broken link", Chain({RotationLine(maker, first, t1), RotationLine(second, third, t2)}),
         "riga 3: catena interrotta"},
        {"a loop", Chain({RotationLine(maker, first, t1), RotationLine(first, maker, t2)}),
         "riga 3: la catena torna alla chiave"},
        {"a rotation not later than the one before",
         Chain({RotationLine(maker, first, t2), RotationLine(first, second, t1)}), "non è successiva"},
        {"a rotation signed by the new key", Chain({RotationLine(maker, stranger, t1, &stranger)}),
         "la rotazione della riga 2 della catena delle chiavi di firma non è firmata dalla chiave che "
         "sostituisce"},
        {"a later rotation forged",
         Chain({RotationLine(maker, first, t1), RotationLine(first, stranger, t2, &stranger)}),
         "la rotazione della riga 3 della catena delle chiavi di firma non è firmata"},
        {"another maker's chain", Chain({RotationLine(stranger, first, t1)}),
         "non comprende la chiave di firma di questa installazione"},
        {"no rotation at all", "Rinnovo-Release-Keys 1\nend 0\n", "non elenca alcuna rotazione"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(ChainPath(), c.chain);
        std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
        EXPECT_EQ(refusal.rfind("Aggiornamento rifiutato: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(c.expected), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("(\"/Updates/Velmar/Release.keys\")"), std::string::npos) << refusal;
        EXPECT_FALSE(wizardState.VerifiedRelease);
        EXPECT_EQ(wizardState.ReleaseSigningKey, "");
    }

    // Once a rotation went through, a chain that leaves the key kept by a rotation no later than
    // the one that brought it is refused, as one from the past.
    std::filesystem::remove(ChainPath());
    sandbox.SetFaults({{"rotated", {KeyFile(first)}}});
    VerifyRelease(Context());
    RecordVerifiedRelease(wizardState, registry);
    const std::vector<std::string> kept = Trusted();
    ASSERT_EQ(kept[0], first.PublicKey());
    int64_t since = 0;
    ASSERT_TRUE(ParseUtcTime(kept[1], since));
    sandbox.ClearFaults();
    for (const std::string& chain : {Chain({RotationLine(first, second, UtcTimeText(since))}),
                                     Chain({RotationLine(maker, first, UtcTimeText(since - 172800)),
                                            RotationLine(first, second, UtcTimeText(since - 86400))})}) {
        Write(ChainPath(), chain);
        std::string refusal = RefusalOf([&] { VerifyRelease(Context()); });
        EXPECT_NE(refusal.find("non è successiva a quella che ha portato la chiave di firma di questa "
                               "installazione (dal " +
                               kept[1] + ")"),
                  std::string::npos)
            << refusal;
        EXPECT_FALSE(wizardState.VerifiedRelease);
        EXPECT_EQ(Trusted(), kept);
    }
}
