/*
 * Decides whether the release on the FTP server may be used, and holds the files fetched from it
 * to its signed manifest. VerifyRelease comes first: it fetches the manifest, its signature and
 * the chain of keys, and leaves what it accepted in wizardState, where the later file checks find
 * it. With no signing key configured those checks let files through; with a key but no accepted
 * manifest they throw. RecordVerifiedRelease belongs at the end of the run, because the registry
 * values it writes are what the next VerifyRelease measures an offered release against.
 */
#include "server/ReleaseVerification.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/FileProbes.h"
#include "platform/SignatureCheck.h"
#include "server/FtpSession.h"
#include "server/ServerLayout.h"
#include "server/SigningKeyChain.h"

#include <cctype>
#include <chrono>

const char kVerifiedDbLevelValue[] = "VerifiedRelease.DbLevel";
const char kVerifiedNotesLevelValue[] = "VerifiedRelease.NotesLevel";
const char kVerifiedMadeAtValue[] = "VerifiedRelease.MadeAt";

namespace {

const char kManifestName[] = "Release.manifest";
const char kSignatureName[] = "Release.manifest.sig";
const char kKeysName[] = "Release.keys";
const char kSettingsKey[] = "Settings";
// A manifest lists a few thousand files at most; anything far larger is not one.
constexpr int32_t kMaxManifestBytes = 16 * 1024 * 1024;

// Thrown directly, so the operator sees it without the prefix that Refuse adds.
const char kOlderRelease[] = "Il server offre una versione precedente a quella già installata";

std::string Remote(const char* name) {
    return ServerUpdatePath(name);
}

// Puts the reason after a fixed prefix, hence the lowered first letter: "Il file..." becomes
// "Aggiornamento rifiutato: il file...". Callers count on it not returning, and go on below the
// call as if the condition were settled.
[[noreturn]] void Refuse(const std::string& reason) {
    std::string text = reason;
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    throw RinnovoError("Aggiornamento rifiutato: " + text);
}

// The manifest's name of a file on the server, empty when it lies outside the update folder.
std::string ReleasePathOf(const std::string& remotePath) {
    // The slash is part of the prefix, so that "/Updates/VelmarOld/a" is not taken for a file of
    // the folder. "/Updates/Velmar/SQL/000121.SQL" gives "SQL/000121.SQL"; the folder's own path
    // gives an empty name.
    std::string prefix = std::string(kServerUpdateFolder) + "/";
    if (remotePath.size() <= prefix.size() || remotePath.compare(0, prefix.size(), prefix) != 0)
        return {};
    return remotePath.substr(prefix.size());
}

// Null both for a path outside the update folder and for one the manifest lacks: callers treat the
// two alike, as unlisted.
const ReleaseFile* LineOf(const ReleaseManifest& manifest, const std::string& remotePath) {
    std::string path = ReleasePathOf(remotePath);
    return path.empty() ? nullptr : manifest.FindFile(path);
}

std::string Mismatch(const std::string& remotePath, const std::string& detail) {
    return "Il file \"" + remotePath +
           "\" scaricato dal server non corrisponde al manifesto firmato del rilascio (" + detail +
           "): non viene usato";
}

std::string Unlisted(const std::string& remotePath) {
    return "Il file \"" + remotePath +
           "\" scaricato dal server non è elencato nel manifesto firmato del rilascio: non viene usato";
}

// Empty when the bytes are the listed ones, else why not.
std::string Compare(const ReleaseFile* line, const std::string& remotePath, uint64_t size,
                    const platform::Sha256Digest& digest) {
    if (!line)
        return Unlisted(remotePath);
    // The size is compared before the digest because its message can tell the operator both
    // numbers, while a digest mismatch only says that the contents differ.
    if (size != line->Size)
        return Mismatch(remotePath, "dimensione " + std::to_string(size) + " byte invece di " +
                                        std::to_string(line->Size));
    // The digests are compared as text, so the manifest's must be in exactly the form HexDigest
    // writes, letter case included.
    if (platform::HexDigest(digest) != line->Sha256)
        return Mismatch(remotePath, "impronta SHA-256 diversa");
    return {};
}

// Null means that no check is due, so callers may skip theirs; a manifest that is due but absent
// throws instead, and the two cases cannot be confused. The pointer leads into
// wizardState.VerifiedRelease and is no longer valid once VerifyRelease resets it.
const ReleaseManifest* RequiredManifest(const WizardState& wizardState, const std::string& remotePath) {
    if (!ReleaseVerificationRequired(wizardState))
        return nullptr;
    if (!wizardState.VerifiedRelease)
        throw RinnovoError(
            "Il file \"" + remotePath +
            "\" non può essere verificato: il manifesto firmato del rilascio non è stato letto");
    return &*wizardState.VerifiedRelease;
}

// The last release this machine installed; false when none is recorded.
struct InstalledRelease {
    int32_t dbLevel = 0;
    int32_t notesLevel = 0;
    int64_t madeAt = 0;
};

bool ReadInstalledRelease(const Registry& registry, InstalledRelease& installed) {
    // The time decides whether there is a record at all: when it is missing or cannot be parsed
    // the levels are not even read. A missing level beside a good time counts as 0.
    std::string madeAt = registry.RegReadString(false, kSettingsKey, kVerifiedMadeAtValue, "");
    if (madeAt.empty() || !ParseUtcTime(madeAt, installed.madeAt))
        return false;
    installed.dbLevel = registry.RegReadInteger(false, kSettingsKey, kVerifiedDbLevelValue, 0);
    installed.notesLevel = registry.RegReadInteger(false, kSettingsKey, kVerifiedNotesLevelValue, 0);
    return true;
}

// A release is older when a level went back, or when at the same levels it was made earlier.
bool OlderThan(const ReleaseManifest& offered, const InstalledRelease& installed) {
    // With levels 120 and 40 installed, an offer of 121 and 39 is older despite its higher
    // database level, while 121 and 40 is not, whenever it was made.
    if (offered.DbLevel < installed.dbLevel || offered.NotesLevel < installed.notesLevel)
        return true;
    // An equal time is not older, so the installed release can be offered and taken again.
    return offered.DbLevel == installed.dbLevel && offered.NotesLevel == installed.notesLevel &&
           offered.MadeAt < installed.madeAt;
}

std::string Describe(int32_t dbLevel, int32_t notesLevel, int64_t madeAt) {
    return "livello database " + std::to_string(dbLevel) + ", livello note " + std::to_string(notesLevel) +
           ", preparato il " + UtcTimeText(madeAt);
}

// Fetches one file of the update folder into the run's folder: false when the server does not
// offer it, else its bytes. A transfer that broke tells nothing of whether the file is there, so
// it refuses the release rather than be taken for a file left out.
bool FetchReleaseFile(const ReleaseVerificationContext& context, const char* name, std::string& bytes) {
    // TempFolder is joined as it stands, so it must already end with its separator.
    std::string local = context.state.TempFolder + name;
    // The server is given the bare name, which counts from the session's current folder:
    // VerifyRelease moves to the update folder before the first call.
    if (!context.ftp.DownloadFile(name, local)) {
        if (context.ftp.LastDownloadMissing())
            return false;
        Refuse("il file \"" + Remote(name) +
               "\" non è stato scaricato per intero dal server (il motivo è nel registro): il rilascio non "
               "può essere verificato");
    }
    // Measured on disk before reading, so that an oversized file is not loaded into memory. A file
    // of exactly the limit still passes.
    if (platform::LocalFileSize(local) > kMaxManifestBytes)
        Refuse("il file \"" + Remote(name) + "\" del server è troppo grande per essere un manifesto");
    std::string problem;
    // A local read failure says nothing about the release, so it is raised without the wording of
    // a refusal.
    if (platform::ReadWholeFile(local, bytes, problem) != platform::ReadResult::Ok)
        throw RinnovoError("Impossibile leggere il file \"" + local + "\": " + problem);
    return true;
}

// For the files a release cannot do without: here a missing file refuses the release, with the
// caller's words.
std::string FetchReleaseFile(const ReleaseVerificationContext& context, const char* name,
                             const std::string& whenMissing) {
    std::string bytes;
    if (!FetchReleaseFile(context, name, bytes))
        Refuse(whenMissing);
    return bytes;
}

// The key the manifest must be signed with: the trusted one, moved on along the server's chain
// when it publishes one. `retired` receives the keys left behind, the deployment's among them.
TrustedKey KeyInForce(const ReleaseVerificationContext& context, std::vector<std::string>& retired) {
    const std::string deploymentKey = TrimmedKey(context.wizardState.Deploy.UpdateSigningKey);
    TrustedKey trusted = ReadTrustedKey(context.registry, deploymentKey);
    // When the trusted key is no longer the deployment's, the latter already counts as left
    // behind, even if the server publishes no chain.
    if (trusted.PublicKey != deploymentKey)
        retired.push_back(deploymentKey);
    std::string text;
    if (!FetchReleaseFile(context, kKeysName, text))
        return trusted;
    FollowedKeys followed;
    try {
        // The chain is followed from the trusted key, not from the deployment's, so rotations
        // recorded by an earlier run are not undone. Errors of parsing and of following both
        // become refusals that name the keys file.
        followed = FollowKeyChain(ParseReleaseKeys(text), trusted);
    } catch (const RinnovoError& error) {
        Refuse(std::string(error.what()) + " (\"" + Remote(kKeysName) + "\")");
    }
    // Added to the list rather than replacing it, to keep the deployment's key put there above.
    retired.insert(retired.end(), followed.RetiredKeys.begin(), followed.RetiredKeys.end());
    // Following a rotation stores nothing. The new key is recorded only by RecordVerifiedRelease,
    // so after a run that failed the next one may follow and log the same rotations again.
    for (const KeyRotation& rotation : followed.Followed)
        context.log.LogMessage("Chiave di firma del rilascio sostituita dal " + UtcTimeText(rotation.From) +
                               ": da " + rotation.FromKey + " a " + rotation.NextKey);
    return followed.Current;
}

} // namespace

// Until VerifyRelease has accepted a release, this gives the deployment's setting as written,
// blanks included.
std::string ReleaseSigningKey(const WizardState& wizardState) {
    return wizardState.ReleaseSigningKey.empty() ? wizardState.Deploy.UpdateSigningKey
                                                 : wizardState.ReleaseSigningKey;
}

bool ReleaseVerificationRequired(const WizardState& wizardState) {
    // A setting made only of blanks counts as no key at all.
    for (char c : wizardState.Deploy.UpdateSigningKey)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}

void VerifyRelease(const ReleaseVerificationContext& context) {
    WizardState& wizardState = context.wizardState;
    UpdateLog& log = context.log;
    // Cleared before anything can throw, so that a failed check does not leave the release or key
    // of an earlier one in force.
    wizardState.VerifiedRelease.reset();
    wizardState.ReleaseSigningKey.clear();
    wizardState.ReleaseSigningKeySince = 0;
    if (!ReleaseVerificationRequired(wizardState)) {
        // The flag stays set in wizardState, so calling this again does not repeat the message.
        if (!wizardState.UnverifiedReleaseLogged)
            log.LogMessage(
                "Aggiornamento non verificato: nessuna chiave di firma configurata (UpdateSigningKey)");
        wizardState.UnverifiedReleaseLogged = true;
        return;
    }
    // With an empty folder the fetches would write bare file names into the process's current
    // folder.
    if (context.state.TempFolder.empty())
        throw RinnovoError(
            "Cartella privata della sessione non disponibile: il rilascio non può essere verificato");
    if (context.ftp.CurrentFolder() != kServerUpdateFolder &&
        !context.ftp.ChangeDirOnHost(kServerUpdateFolder))
        throw RinnovoError("Impossibile accedere alla cartella " + std::string(kServerUpdateFolder));

    std::string manifestText = FetchReleaseFile(context, kManifestName,
                                                "il server non offre il manifesto firmato del rilascio (\"" +
                                                    Remote(kManifestName) + "\")");
    std::string signature = FetchReleaseFile(context, kSignatureName,
                                             "il server non offre la firma del manifesto del rilascio (\"" +
                                                 Remote(kSignatureName) + "\")");
    std::vector<std::string> retired;
    TrustedKey key = KeyInForce(context, retired);
    const std::string what = "del manifesto del rilascio (\"" + Remote(kManifestName) + "\")";
    std::string problem;
    // The signature covers the manifest's bytes as received, and is checked before they are
    // parsed: text that the key in force did not sign never reaches ParseReleaseManifest.
    if (!platform::VerifyBytesSignature(manifestText, what, signature, key.PublicKey, problem)) {
        // The retired keys only choose the message: a match with one of them refuses the release
        // just as no match does. Their own failures go to `ignored`, so that `problem` keeps the
        // reason found with the key in force.
        for (const std::string& old : retired) {
            std::string ignored;
            if (platform::VerifyBytesSignature(manifestText, what, signature, old, ignored))
                Refuse("il manifesto del rilascio (\"" + Remote(kManifestName) +
                       "\") è firmato con una chiave ritirata (" + old + "): vale solo la chiave " +
                       key.PublicKey);
        }
        Refuse(problem);
    }
    ReleaseManifest manifest;
    try {
        manifest = ParseReleaseManifest(manifestText);
    } catch (const RinnovoError& error) {
        Refuse(error.what());
    }

    InstalledRelease installed;
    if (ReadInstalledRelease(context.registry, installed) && OlderThan(manifest, installed)) {
        // The log receives both releases because the error shown to the operator describes
        // neither.
        log.LogMessage("Rilascio offerto dal server: " +
                       Describe(manifest.DbLevel, manifest.NotesLevel, manifest.MadeAt) +
                       "; ultimo rilascio installato: " +
                       Describe(installed.dbLevel, installed.notesLevel, installed.madeAt));
        throw RinnovoError(kOlderRelease);
    }
    int maxAgeDays = wizardState.Deploy.ReleaseMaxAgeDays;
    // Whole seconds since the epoch, the unit MadeAt is compared in below.
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(context.clock.Now().time_since_epoch()).count();
    // A setting of 0 or less turns the age limit off. With 30 the limit is 30 * 86400 = 2592000
    // seconds, and a release of exactly that age still passes. The widening to 64 bits keeps a
    // large setting from overflowing the product.
    if (maxAgeDays > 0 && now - manifest.MadeAt > int64_t(maxAgeDays) * 86400)
        Refuse("il rilascio offerto dal server è stato preparato il " + UtcTimeText(manifest.MadeAt) +
               ", più di " + std::to_string(maxAgeDays) + " giorni fa (ReleaseMaxAgeDays)");

    log.LogMessage(
        "Rilascio verificato: " + Describe(manifest.DbLevel, manifest.NotesLevel, manifest.MadeAt) + ", " +
        std::to_string(manifest.FileCount()) + " file firmati");
    // Set only after the last check, so a filled VerifiedRelease means that they all passed. The
    // move empties `manifest`, so the log line that reads it has to come first.
    wizardState.VerifiedRelease = std::move(manifest);
    wizardState.ReleaseSigningKey = key.PublicKey;
    wizardState.ReleaseSigningKeySince = key.Since;
}

// The three results are left untouched when it returns false.
bool LastInstalledRelease(const Registry& registry, int32_t& dbLevel, int32_t& notesLevel, int64_t& madeAt) {
    InstalledRelease installed;
    if (!ReadInstalledRelease(registry, installed))
        return false;
    dbLevel = installed.dbLevel;
    notesLevel = installed.notesLevel;
    madeAt = installed.madeAt;
    return true;
}

void RecordVerifiedRelease(const WizardState& wizardState, const Registry& registry) {
    if (!wizardState.VerifiedRelease)
        return;
    // The key is recorded before the comparison below, so it is kept even when the release values
    // stay as they are.
    RecordTrustedKey(registry, wizardState.Deploy.UpdateSigningKey,
                     {wizardState.ReleaseSigningKey, wizardState.ReleaseSigningKeySince});
    const ReleaseManifest& release = *wizardState.VerifiedRelease;
    InstalledRelease installed;
    // VerifyRelease has already refused an older release, so this holds only when the recorded one
    // changed in the meantime; the newer record then stays.
    if (ReadInstalledRelease(registry, installed) && OlderThan(release, installed))
        return;
    // The time is written last because ReadInstalledRelease finds no record without it: a first
    // recording that breaks off halfway counts as none.
    registry.RegWriteInteger(false, kSettingsKey, kVerifiedDbLevelValue, release.DbLevel);
    registry.RegWriteInteger(false, kSettingsKey, kVerifiedNotesLevelValue, release.NotesLevel);
    registry.RegWriteString(false, kSettingsKey, kVerifiedMadeAtValue, UtcTimeText(release.MadeAt));
}

std::string ListedSha256(const WizardState& wizardState, const std::string& remotePath) {
    if (!wizardState.VerifiedRelease)
        return {};
    // Unlike the file checks this raises nothing, even when verification is required: an empty
    // result only says that no digest is known.
    const ReleaseFile* line = LineOf(*wizardState.VerifiedRelease, remotePath);
    return line ? line->Sha256 : std::string();
}

// The path is moved into the member first and the line is then looked up through that member,
// which relies on m_remotePath being declared before m_line. The manifest must outlive the check,
// which keeps a pointer into it.
ReleaseFileCheck::ReleaseFileCheck(const ReleaseManifest& manifest, std::string remotePath)
    : m_remotePath(std::move(remotePath)), m_line(LineOf(manifest, m_remotePath)) {}

// Nothing is judged while bytes arrive: those beyond the listed size are counted too, and make the
// check fail at the end.
void ReleaseFileCheck::Add(const char* data, size_t size) {
    m_hash.Add(data, size);
    m_size += size;
}

bool ReleaseFileCheck::Passes(std::string& error) {
    error = Compare(m_line, m_remotePath, m_size, m_hash.Finish());
    return error.empty();
}

// It calls Passes itself, so a caller uses one or the other, not both.
void ReleaseFileCheck::Finish() {
    std::string error;
    if (!Passes(error))
        throw RinnovoError(error);
}

void VerifyFileAgainstManifest(const ReleaseManifest& manifest, const std::string& remotePath,
                               const std::string& localFile) {
    const ReleaseFile* line = LineOf(manifest, remotePath);
    // Asked before the file is opened: an unlisted file is refused for that reason, without the
    // cost of hashing it.
    if (!line)
        throw RinnovoError(Unlisted(remotePath));
    platform::Sha256Digest digest;
    uint64_t size = 0;
    std::string error;
    // A file that cannot be hashed raises the reader's own error, rather than a mismatch that
    // would blame its contents.
    if (!platform::Sha256OfFile(localFile, digest, size, error))
        throw RinnovoError(error);
    error = Compare(line, remotePath, size, digest);
    if (!error.empty())
        throw RinnovoError(error);
}

void VerifyFetchedFile(const WizardState& wizardState, const std::string& remotePath,
                       const std::string& localFile) {
    if (const ReleaseManifest* manifest = RequiredManifest(wizardState, remotePath))
        VerifyFileAgainstManifest(*manifest, remotePath, localFile);
}

void VerifyFetchedBytes(const WizardState& wizardState, const std::string& remotePath,
                        std::string_view bytes) {
    if (const ReleaseManifest* manifest = RequiredManifest(wizardState, remotePath)) {
        // Bytes already in memory go through the same check as a stream, as a single piece.
        ReleaseFileCheck check(*manifest, remotePath);
        check.Add(bytes.data(), bytes.size());
        check.Finish();
    }
}

std::function<std::unique_ptr<platform::ZipEntryCheck>(const std::string&)>
FetchedEntryChecks(const WizardState& wizardState, const std::string& remoteFolder) {
    // Asked once, when the hook is made, so a missing manifest stops the caller before any entry
    // is unpacked. The folder serves here only as the name in the error.
    const ReleaseManifest* manifest = RequiredManifest(wizardState, remoteFolder);
    // The empty function must be tested before use: calling it would throw std::bad_function_call.
    if (!manifest)
        return {};
    std::string folder = remoteFolder;
    // A final slash would be doubled by the join below: "/Updates/Velmar//UpdProg.txt" leaves
    // "/UpdProg.txt" after the prefix, not the listed "UpdProg.txt".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The folder is copied into the function, while the manifest is only pointed to.
    return [manifest, folder](const std::string& flatName) -> std::unique_ptr<platform::ZipEntryCheck> {
        return std::make_unique<ReleaseFileCheck>(*manifest, folder + "/" + flatName);
    };
}
