#pragma once

#include "common/GlobalState.h"
#include "common/Registry.h"
#include "common/ReleaseManifest.h"
#include "common/UpdateLog.h"
#include "common/WizardState.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "platform/ZipArchive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class FtpSession;

// The release the update server offers is believed only as far as the maker signed it. At the
// start of the server check the signed manifest ("/Updates/Velmar/Release.manifest" and its
// ".sig") is fetched into the run's private folder and checked with the key this installation
// trusts: the deployment setting UpdateSigningKey, or the newer key a run that went through
// reached along the maker's rotations ("Release.keys", server/SigningKeyChain.h), followed
// further when the server publishes more of them. A manifest signed by a key the chain left
// behind is refused; so is a release older than the last one this machine installed, or older
// than ReleaseMaxAgeDays. After that every file fetched from the release is held to
// its line of the manifest (size and SHA-256) before it is read, run, shown or installed.
//
// Without a signing key the updater works as it always has, and says once per run that the
// release is not verified. With a key, a release without a valid manifest is refused before
// anything of it is used, and every check below refuses when no manifest was verified.
struct ReleaseVerificationContext {
    GlobalState& state;
    WizardState& wizardState;
    UpdateLog& log;
    FtpSession& ftp;
    const Registry& registry;
    const platform::IClock& clock;
};

// The values of the machine's "Settings" key that keep the last release an update run of this
// machine installed completely.
extern const char kVerifiedDbLevelValue[];    // "VerifiedRelease.DbLevel"
extern const char kVerifiedNotesLevelValue[]; // "VerifiedRelease.NotesLevel"
extern const char kVerifiedMadeAtValue[];     // "VerifiedRelease.MadeAt", as the manifest writes it

// The start of the server check, on the session's connection, before anything else of the
// release is fetched. Sets wizardState.VerifiedRelease and the key that signed it, or clears them
// without a signing key. Raises RinnovoError, and leaves VerifiedRelease empty, when the manifest
// or its signature is missing, the server's chain of keys is not valid or does not lead on from
// the trusted key, the signature does not hold with the key in force (a retired key's says so:
// "firmato con una chiave ritirata"), the manifest is not valid, or the release is older than the
// last one installed ("Il server offre una versione precedente a quella già installata") or
// than ReleaseMaxAgeDays allows. Nothing is kept here: the settings change only at the end of a
// run (RecordVerifiedRelease).
void VerifyRelease(const ReleaseVerificationContext& context);

// The end of an update run that succeeded as a whole: the verified release becomes the machine's
// last installed one, and the key that signed it the trusted one. A release that is not newer
// changes no release value; nothing happens without one.
void RecordVerifiedRelease(const WizardState& wizardState, const Registry& registry);

// The release this machine installed last, as RecordVerifiedRelease noted it; false when none is.
bool LastInstalledRelease(const Registry& registry, int32_t& dbLevel, int32_t& notesLevel, int64_t& madeAt);

// The key the maker's other signatures (the new updater's, the update libraries') are checked
// with: the one that signed the verified release, before that the deployment's UpdateSigningKey.
std::string ReleaseSigningKey(const WizardState& wizardState);

// True when fetched files must be held to the signed manifest: a signing key is configured.
bool ReleaseVerificationRequired(const WizardState& wizardState);

// The checks of the run's files, by their path on the server ("/Updates/Velmar/SQL/000121.SQL").
// Each raises RinnovoError naming the file when the file is not listed in the verified manifest,
// or its size or SHA-256 differ from its line, and when verification is required but no manifest
// was verified. They do nothing when verification is not required.
void VerifyFetchedFile(const WizardState& wizardState, const std::string& remotePath,
                       const std::string& localFile);
void VerifyFetchedBytes(const WizardState& wizardState, const std::string& remotePath,
                        std::string_view bytes);

// The hook of platform::ZipHooks for an archive the server packed from files of `remoteFolder`
// ("/Updates/Velmar"): each entry is checked as the file remoteFolder + "/" + its name while it
// is written beside its local file, before its rename over it. Empty when verification is not
// required; raises RinnovoError when it is and no manifest was verified. The checks read the
// verified manifest in wizardState, which must not be verified again while they are in use.
std::function<std::unique_ptr<platform::ZipEntryCheck>(const std::string&)>
FetchedEntryChecks(const WizardState& wizardState, const std::string& remoteFolder);

// The SHA-256 the verified manifest lists for a file by its path on the server; empty when no
// manifest was verified or it does not list the file. A file that passed its check has it.
std::string ListedSha256(const WizardState& wizardState, const std::string& remotePath);

// The check of one file against a manifest, fed with its bytes as they arrive (a stream, a zip
// entry), and asked once at the end. A file the manifest does not list fails too.
class ReleaseFileCheck : public platform::ZipEntryCheck {
public:
    ReleaseFileCheck(const ReleaseManifest& manifest, std::string remotePath);

    void Add(const char* data, size_t size) override;
    // False, with the Italian reason naming the file, when the bytes are not the listed ones.
    bool Passes(std::string& error) override;
    // As Passes, raising RinnovoError with the reason.
    void Finish();

private:
    std::string m_remotePath;
    const ReleaseFile* m_line = nullptr;
    platform::Sha256 m_hash;
    uint64_t m_size = 0;
};

// VerifyFetchedFile against a manifest given, whatever the run's settings.
void VerifyFileAgainstManifest(const ReleaseManifest& manifest, const std::string& remotePath,
                               const std::string& localFile);
