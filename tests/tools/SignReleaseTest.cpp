// The makers' tool run as they run it, over real folders, its output read back by the
// updater's own reader.
#include "common/ReleaseKeys.h"
#include "common/ReleaseManifest.h"
#include "platform/Sha256.h"
#include "platform/SignatureCheck.h"
#include "support/ProgramRun.h"
#include "support/Signer.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <utility>

namespace {

// Puts the tool's path in front as the program to run, so callers list its options only. args is
// taken by value, which leaves the tables of cases below unchanged.
ProgramOutcome RunTool(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), SIGN_RELEASE_TOOL);
    return RunProgram(dir, std::move(args));
}

// Hashes the file as it lies on disk and returns the digest as hex text, the form the manifest's
// entries are compared in. The check is an EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value.
std::string Sha256Of(const std::string& path) {
    platform::Sha256Digest digest;
    uint64_t size = 0;
    std::string error;
    EXPECT_TRUE(platform::Sha256OfFile(path, digest, size, error)) << error;
    return platform::HexDigest(digest);
}

} // namespace

// Signs a folder full of awkward names once and checks the result from three sides: the tool's
// printed summary, the signature over the manifest's bytes, and each parsed entry against the file
// on disk. A second run with the same key in its shorter form must then reproduce both output
// files byte for byte.
TEST(SignRelease, SignsEveryPublishedFileUnderTheNameTheServerGivesIt) {
    TempDir dir;
    Signer maker;
    dir.Write("maker.key", maker.SecretKey() + "\n", 0600);
    const std::string release = "Updates/Velmar/";
    // Maps each name the manifest must list to its content. The nine entries cover an empty file,
    // a large one, subfolders, a blank and a percent sign, a line end inside a name and a byte
    // that is not UTF-8. "_busy.inf" is expected here inside a notes folder, while the one at the
    // top of the release is left out below.
    std::map<std::string, std::string> published = {
        {"Release.txt", "Velmar 2026\r\n245:17\r\n"},
        {"UpdProg.txt", "10:Velmar:20240315083000:VELMAR.EXE:.:1.0.0\r\n"},
        {"VELMAR.EXE", std::string(300000, 'v')},
        {"SQL/000121.SQL", "update t set x = 1;\r\n"},
        {"Modifiche/it/000007.txt", ""},
        {"Modifiche/it/_busy.inf", "a note's folder keeps every name"},
        {"con spazio 100%.txt", "blank"},
        {"riga\nnuova", "line end"},
        {"caf\xE8.dat", "not UTF-8"},
    };
    for (const auto& [name, bytes] : published)
        dir.Write(release + name, bytes);
    // Left out: what the server does not publish, and an earlier manifest.
    for (const char* name :
         {"_busy.inf", ".tmp-123", ".cache/x.bin", "Release.manifest", "Release.manifest.sig"})
        dir.Write(release + name, "left out");
    // A symbolic link must be listed under its own name but with the size and hash of the file it
    // leads to, hence the copied content in the next line. It brings the expected entries from
    // nine to ten.
    std::filesystem::create_symlink(dir.File(release + "VELMAR.EXE"), dir.File(release + "VELMAR.LNK"));
    published["VELMAR.LNK"] = published["VELMAR.EXE"];

    // The time is given so that the printed summary is predictable and the second run can repeat
    // it.
    ProgramOutcome signed1 = RunTool(dir, {"--key", dir.File("maker.key"), "--folder",
                                           dir.File("Updates/Velmar"), "--made-at", "2026-03-15T08:30:00Z"});
    ASSERT_EQ(signed1.exitCode, 0) << signed1.err;
    EXPECT_EQ(signed1.err, "");
    // 245 and 17 are the two numbers of "245:17" in Release.txt; 10 is the nine files and the
    // link.
    EXPECT_EQ(signed1.out, "Release.manifest: 10 file, livello database 245, livello note 17, preparato il "
                           "2026-03-15T08:30:00Z\n");
    // The signature is checked over the text exactly as read, and the same text is then parsed and
    // later compared with the second run's.
    std::string text = dir.Read(release + "Release.manifest");
    std::string error;
    EXPECT_TRUE(platform::VerifyBytesSignature(
        text, "del manifesto", dir.Read(release + "Release.manifest.sig"), maker.PublicKey(), error))
        << error;
    ReleaseManifest manifest = ParseReleaseManifest(text);
    EXPECT_EQ(manifest.DbLevel, 245);
    EXPECT_EQ(manifest.NotesLevel, 17);
    EXPECT_EQ(UtcTimeText(manifest.MadeAt), "2026-03-15T08:30:00Z");
    // The equal count, together with finding every expected name below, shows that none of the
    // left-out files slipped in.
    ASSERT_EQ(manifest.FileCount(), published.size());
    for (const auto& [name, bytes] : published) {
        const ReleaseFile* file = manifest.FindFile(name);
        ASSERT_NE(file, nullptr) << name;
        // Comparing the stored path as well catches a lookup that matched a name only loosely.
        EXPECT_EQ(file->Path, name);
        EXPECT_EQ(file->Size, bytes.size()) << name;
        EXPECT_EQ(file->Sha256, Sha256Of(dir.File(release + name))) << name;
    }

    // The same folder, key and time give the same bytes; the 32-byte seed is the same key.
    unsigned char secret[64];
    size_t length = 0;
    std::string secretText = maker.SecretKey();
    // libsodium's 64-byte Ed25519 secret key is the 32-byte seed followed by the 32-byte public
    // key. Without an end pointer the call fails unless the whole text decodes, so 0 means no
    // stray characters.
    ASSERT_EQ(sodium_base642bin(secret, sizeof secret, secretText.data(), secretText.size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Only the first 32 bytes are written, so the tool has to derive the public half itself.
    dir.Write("seed.key", Signer::Base64(secret, 32) + "\n", 0600);
    // Kept before the next run, which writes to the same file.
    std::string signature = dir.Read(release + "Release.manifest.sig");
    ProgramOutcome signed2 = RunTool(dir, {"--key", dir.File("seed.key"), "--folder",
                                           dir.File("Updates/Velmar"), "--made-at", "2026-03-15T08:30:00Z"});
    ASSERT_EQ(signed2.exitCode, 0) << signed2.err;
    // Ed25519 signatures are deterministic, so equal text and key give an equal signature. The
    // folder now also holds the first run's manifest and signature, and listing either would
    // change the text.
    EXPECT_EQ(dir.Read(release + "Release.manifest"), text);
    EXPECT_EQ(dir.Read(release + "Release.manifest.sig"), signature);
    EXPECT_EQ(RunTool(dir, {"--key", dir.File("seed.key"), "--public-key"}).out, maker.PublicKey() + "\n");
}

// Each case gives the tool one thing to refuse and expects an exit code and a piece of the message
// on standard error: 1 for input it rejects, 2 for a call that gets the usage text. No refused run
// may leave a manifest behind. The last part is the opposite case, a doubtful release file that is
// signed with a warning.
TEST(SignRelease, RefusesWhatWouldMakeAManifestNoUpdaterCouldTrust) {
    TempDir dir;
    Signer maker, other;
    dir.Write("maker.key", maker.SecretKey() + "\n", 0600);
    // The same key as maker.key; only the file mode differs, so the refusal can come from nothing
    // else.
    dir.Write("shared.key", maker.SecretKey() + "\n", 0644);
    // Four base64 characters decode to three bytes, neither a 32-byte seed nor a 64-byte secret
    // key.
    dir.Write("short.key", "AAAA\n", 0600);
    // libsodium's secret key ends with its public key: another one there means a damaged file.
    std::string mixed = maker.SecretKey();
    std::string otherKey = other.SecretKey();
    // 43 base64 characters carry 258 bits: the whole 256-bit seed and the first two bits of the
    // public key. Cutting there keeps maker's seed intact and takes the rest of the public half
    // from the other key.
    dir.Write("mixed.key", mixed.substr(0, 43) + otherKey.substr(43) + "\n", 0600);
    dir.Write("release/Release.txt", "Velmar 2026\r\n1:1\r\n");
    dir.Write("twins/Release.txt", "Velmar 2026\r\n1:1\r\n");
    dir.Write("twins/VELMAR.EXE", "a");
    // The two names differ in case only, so this needs a file system that tells them apart.
    dir.Write("twins/velmar.exe", "b");
    // This folder has a file but no Release.txt, which is what its case is refused for.
    dir.Write("empty/UpdProg.txt", "");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    } cases[] = {
        {{"--key", dir.File("shared.key"), "--folder", dir.File("release")},
         1,
         "è leggibile da altri utenti"},
        {{"--key", dir.File("short.key"), "--folder", dir.File("release")},
         1,
         "non contiene il base64 di una chiave"},
        {{"--key", dir.File("mixed.key"), "--folder", dir.File("release")},
         1,
         "la chiave pubblica non corrisponde"},
        {{"--key", dir.File("missing.key"), "--folder", dir.File("release")},
         1,
         "Impossibile leggere il file della"},
        {{"--key", dir.File("maker.key"), "--folder", dir.File("empty")}, 1, "\"Release.txt\" manca"},
        {{"--key", dir.File("maker.key"), "--folder", dir.File("twins")},
         1,
         "differiscono solo per maiuscole"},
        {{"--key", dir.File("maker.key"), "--folder", dir.File("release"), "--made-at", "15/03/2026"},
         1,
         "Data non valida per --made-at"},
        {{"--key", dir.File("maker.key")}, 2, "uso: sign-release"},
        {{"--folder", dir.File("release")}, 2, "uso: sign-release"},
    };
    for (const Case& c : cases) {
        ProgramOutcome outcome = RunTool(dir, c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.expected << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
    }
    // Must come before the run below, which does write a manifest into "release".
    for (const char* folder : {"release", "twins", "empty"})
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(folder) + "/Release.manifest"))) << folder;

    // A release file the updater reads no levels from is signed with levels 0, and said so.
    dir.Write("release/Release.txt", "Velmar 2026\r\n5:5\r\n\r\n");
    // The extra line end makes three lines where two are expected. The tool still exits with 0, so
    // the warning on standard error is the only sign.
    ProgramOutcome warned = RunTool(dir, {"--key", dir.File("maker.key"), "--folder", dir.File("release")});
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("\"Release.txt\" ha 3 righe anziché 2"), std::string::npos) << warned.err;
    ReleaseManifest manifest = ParseReleaseManifest(dir.Read("release/Release.manifest"));
    // 0 and not the 5 of "5:5": the levels are not taken from a file with the wrong number of
    // lines.
    EXPECT_EQ(manifest.DbLevel, 0);
    EXPECT_EQ(manifest.NotesLevel, 0);
}

// The maker moves the release on to a new key: the rotation goes into "Release.keys", signed by
// the old key, and the release is signed by the new one at once; the next rotation starts where
// the chain ends. What would leave the installations with a chain they cannot follow is refused.
TEST(SignRelease, RotatesTheSigningKeyAlongAChainTheUpdatersCanFollow) {
    TempDir dir;
    // The chain grows from first to second to third. stranger never becomes part of it and serves
    // as an unrelated key in the refusals.
    Signer first, second, third, stranger;
    dir.Write("first.key", first.SecretKey() + "\n", 0600);
    dir.Write("second.key", second.SecretKey() + "\n", 0600);
    dir.Write("third.key", third.SecretKey() + "\n", 0600);
    dir.Write("stranger.key", stranger.SecretKey() + "\n", 0600);
    dir.Write("shared.key", third.SecretKey() + "\n", 0644);
    dir.Write("release/Release.txt", "Velmar 2026\r\n245:17\r\n");
    dir.Write("release/VELMAR.EXE", "program");
    const std::string folder = dir.File("release");
    // Runs one rotation from the key that signs now to the next one, at a fixed time, since the
    // order of the times is part of what is tested.
    auto rotate = [&](const char* from, const char* to, const char* at) {
        return RunTool(dir, {"--rotate", "--key", dir.File(from), "--next-key", dir.File(to), "--folder",
                             folder, "--made-at", at});
    };
    // Reads the manifest and its signature anew at each call, so it answers for the state the
    // latest run left.
    auto signedBy = [&](const Signer& key) {
        std::string error;
        return platform::VerifyBytesSignature(dir.Read("release/Release.manifest"), "del manifesto",
                                              dir.Read("release/Release.manifest.sig"), key.PublicKey(),
                                              error);
    };

    ProgramOutcome once = rotate("first.key", "second.key", "2026-03-01T00:00:00Z");
    ASSERT_EQ(once.exitCode, 0) << once.err;
    EXPECT_NE(once.out.find("Release.keys: dal 2026-03-01T00:00:00Z la chiave " + first.PublicKey() +
                            " passa a " + second.PublicKey() + " (1 rotazioni)"),
              std::string::npos)
        << once.out;
    ReleaseKeys chain = ParseReleaseKeys(dir.Read("release/Release.keys"));
    ASSERT_EQ(chain.Rotations.size(), 1u);
    std::string error;
    // The statement is rebuilt from the parsed fields, so this also shows that what the reader
    // gets out of the file is what the old key signed.
    EXPECT_TRUE(platform::VerifyBytesSignature(RotationStatement(chain.Rotations[0]), "della rotazione",
                                               chain.Rotations[0].Signature, first.PublicKey(), error))
        << error;
    EXPECT_TRUE(signedBy(second)) << "the release is the new key's at once";
    ReleaseManifest manifest = ParseReleaseManifest(dir.Read("release/Release.manifest"));
    EXPECT_EQ(manifest.FindFile("Release.keys"), nullptr) << "the chain stands on its own signatures";

    // Starts from second.key, where the chain now ends, and at a later time than the first
    // rotation.
    ASSERT_EQ(rotate("second.key", "third.key", "2026-06-01T00:00:00Z").exitCode, 0);
    chain = ParseReleaseKeys(dir.Read("release/Release.keys"));
    ASSERT_EQ(chain.Rotations.size(), 2u);
    EXPECT_EQ(chain.Rotations[1].FromKey, second.PublicKey());
    EXPECT_EQ(chain.Rotations[1].NextKey, third.PublicKey());
    EXPECT_TRUE(signedBy(third));

    // Taken after the last successful rotation; every refused run below must leave both files as
    // they are here.
    const std::string before = dir.Read("release/Release.keys");
    const std::string manifestBefore = dir.Read("release/Release.manifest.sig");
    // All cases run against the chain first, second, third, whose last rotation is of 2026-06-01.
    // They try a start from a key that is no longer the end, a key replaced by itself, a return to
    // a key used before, a time earlier than the last rotation (2026-05-01), a next key others can
    // read, and the two calls where --rotate and --next-key are not given together.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    } cases[] = {
        {{"--rotate", "--key", dir.File("first.key"), "--next-key", dir.File("stranger.key"), "--folder",
          folder},
         1,
         "non è quella a cui porta la catena"},
        {{"--rotate", "--key", dir.File("third.key"), "--next-key", dir.File("third.key"), "--folder",
          folder},
         1,
         "è la stessa di quella che sostituisce"},
        {{"--rotate", "--key", dir.File("third.key"), "--next-key", dir.File("first.key"), "--folder",
          folder},
         1,
         "la catena torna alla chiave"},
        {{"--rotate", "--key", dir.File("third.key"), "--next-key", dir.File("stranger.key"), "--folder",
          folder, "--made-at", "2026-05-01T00:00:00Z"},
         1,
         "deve essere successiva all'ultima della catena (2026-06-01T00:00:00Z)"},
        {{"--rotate", "--key", dir.File("third.key"), "--next-key", dir.File("shared.key"), "--folder",
          folder},
         1,
         "è leggibile da altri utenti"},
        {{"--rotate", "--key", dir.File("third.key"), "--folder", folder}, 2, "uso: sign-release"},
        {{"--key", dir.File("third.key"), "--next-key", dir.File("first.key"), "--folder", folder},
         2,
         "uso: sign-release"},
    };
    for (const Case& c : cases) {
        ProgramOutcome outcome = RunTool(dir, c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.expected << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
        EXPECT_EQ(dir.Read("release/Release.keys"), before) << c.expected;
        EXPECT_EQ(dir.Read("release/Release.manifest.sig"), manifestBefore) << c.expected;
    }

    // A forged rotation in the published chain is not built upon.
    std::string forged = before;
    const std::string signature = chain.Rotations[0].Signature;
    // The stranger signs the true statement of the first rotation, so the forged entry names the
    // right keys and differs only in who signed it. Nothing but a check against the replaced key
    // can tell.
    std::string other = stranger.Sign(RotationStatement(chain.Rotations[0]));
    forged.replace(forged.find(signature), signature.size(), other.substr(0, other.size() - 1));
    dir.Write("release/Release.keys", forged);
    // third.key is where the chain ends and the stranger's key is not in it, so the keys given are
    // not the reason for the refusal. The message points at the forged rotation, although the new
    // one would be added at the other end of the chain.
    ProgramOutcome refused = RunTool(dir, {"--rotate", "--key", dir.File("third.key"), "--next-key",
                                           dir.File("stranger.key"), "--folder", folder});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("riga 2: la rotazione non è firmata dalla chiave che sostituisce"),
              std::string::npos)
        << refused.err;
}

// Signs with a percentage, then without one, and reads the value back from the manifest each time.
// The manifest of the first run is still in the folder during the second, so a value carried over
// would show as 20 instead of 100.
TEST(SignRelease, RollsAReleaseOutByStages) {
    TempDir dir;
    Signer maker;
    dir.Write("maker.key", maker.SecretKey() + "\n", 0600);
    dir.Write("release/Release.txt", "Velmar 2026\r\n245:17\r\n");
    const std::string folder = dir.File("release");
    ProgramOutcome staged =
        RunTool(dir, {"--key", dir.File("maker.key"), "--folder", folder, "--rollout", "20"});
    ASSERT_EQ(staged.exitCode, 0) << staged.err;
    EXPECT_NE(staged.out.find(", distribuito al 20%\n"), std::string::npos) << staged.out;
    EXPECT_EQ(ParseReleaseManifest(dir.Read("release/Release.manifest")).Rollout, 20);
    ASSERT_EQ(RunTool(dir, {"--key", dir.File("maker.key"), "--folder", folder}).exitCode, 0);
    EXPECT_EQ(ParseReleaseManifest(dir.Read("release/Release.manifest")).Rollout, 100)
        << "each signing says the whole release: no percentage is kept from before";
    // Just above and below the range, a word, a number with a sign after it, and an empty text.
    // They end with 1, as a value that is refused, and not with the 2 of a wrong call.
    for (const char* wrong : {"101", "-1", "venti", "20%", ""}) {
        ProgramOutcome outcome =
            RunTool(dir, {"--key", dir.File("maker.key"), "--folder", folder, "--rollout", wrong});
        EXPECT_EQ(outcome.exitCode, 1) << wrong;
        EXPECT_NE(outcome.err.find("Percentuale non valida per --rollout"), std::string::npos) << outcome.err;
    }
}
