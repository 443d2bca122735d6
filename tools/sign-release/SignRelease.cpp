// sign-release: writes and signs the manifest of a release folder, and moves the release on to a
// new signing key, for the suite's makers and the sandbox update server.
//
//   sign-release --key KEYFILE --folder RELEASE/Updates/Velmar [--made-at 2024-03-15T08:30:00Z]
//                [--rollout PERCENT]
//   sign-release --rotate --key OLDKEYFILE --next-key NEWKEYFILE --folder RELEASE/Updates/Velmar
//                [--made-at 2024-03-15T08:30:00Z] [--rollout PERCENT]
//   sign-release --key KEYFILE --public-key
//
// A key file holds the base64 of the 32-byte Ed25519 seed or of libsodium's 64-byte secret key;
// only its owner may read it. The first form writes "Release.manifest" and
// "Release.manifest.sig" (base64 of the detached signature, one line) into the folder; with
// --rollout the release is for that percentage of the installations only, without it for all of
// them (nothing is kept from an earlier manifest: the command says the whole release). The second adds to
// "Release.keys" the rotation from the old key to the new one, signed by the old key, and signs
// the release with the new key: the old key must be the one the chain leads to so far, and the
// new one is given as its private key file, so that nobody moves the installations on to a key
// whose owner cannot sign with it. The third prints the public key, the value of the
// installations' UpdateSigningKey.
#include "ReleaseFolder.h"

#include "common/ReleaseKeys.h"
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/SignatureCheck.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "uso: sign-release --key FILE_CHIAVE --folder CARTELLA [--made-at AAAA-MM-GGThh:mm:ssZ]\n"
    "                  [--rollout PERCENTUALE]\n"
    "     sign-release --rotate --key FILE_CHIAVE --next-key FILE_NUOVA_CHIAVE --folder CARTELLA\n"
    "                  [--made-at AAAA-MM-GGThh:mm:ssZ] [--rollout PERCENTUALE]\n"
    "     sign-release --key FILE_CHIAVE --public-key\n";

const char kKeysName[] = "Release.keys";

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    ~KeyPair() { sodium_memzero(secretKey, sizeof secretKey); }
};

std::string Base64(const unsigned char* bytes, size_t size) {
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

void LoadKey(const std::string& path, KeyPair& keys) {
    if (platform::ReadableByOthers(path))
        throw RinnovoError(
            "Il file della chiave \"" + path +
            "\" è leggibile da altri utenti: la chiave privata deve restare segreta (chmod 600)");
    std::string text, problem;
    if (platform::ReadWholeFile(path, text, problem) != platform::ReadResult::Ok)
        throw RinnovoError("Impossibile leggere il file della chiave \"" + path + "\" " + problem);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.pop_back();
    unsigned char raw[crypto_sign_SECRETKEYBYTES + 1];
    size_t length = 0;
    bool decoded = sodium_base642bin(raw, sizeof raw, text.data(), text.size(), nullptr, &length, nullptr,
                                     sodium_base64_VARIANT_ORIGINAL) == 0;
    if (!decoded || (length != crypto_sign_SEEDBYTES && length != crypto_sign_SECRETKEYBYTES)) {
        sodium_memzero(raw, sizeof raw);
        throw RinnovoError("Il file della chiave \"" + path +
                           "\" non contiene il base64 di una chiave Ed25519 (32 o 64 byte)");
    }
    crypto_sign_seed_keypair(keys.publicKey, keys.secretKey, raw);
    // libsodium's secret key ends with its public key: one that does not is damaged.
    bool consistent =
        length == crypto_sign_SEEDBYTES ||
        sodium_memcmp(raw + crypto_sign_SEEDBYTES, keys.publicKey, crypto_sign_PUBLICKEYBYTES) == 0;
    sodium_memzero(raw, sizeof raw);
    if (!consistent)
        throw RinnovoError("Il file della chiave \"" + path +
                           "\" è danneggiato: la chiave pubblica non corrisponde");
}

void Write(const std::string& path, const std::string& bytes) {
    std::string error;
    if (!platform::WriteFileAtomically(path, bytes, 0644, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}

std::string Sign(const std::string& bytes, const KeyPair& keys) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), keys.secretKey);
    return Base64(signature, sizeof signature);
}

std::string PublicKeyOf(const KeyPair& keys) {
    return Base64(keys.publicKey, sizeof keys.publicKey);
}

void SignRelease(const std::string& folder, int64_t madeAt, int32_t rollout, const KeyPair& keys) {
    std::vector<std::string> warnings;
    ReleaseManifest manifest = ManifestOfFolder(folder, madeAt, warnings);
    manifest.Rollout = rollout;
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "sign-release: attenzione: %s\n", warning.c_str());
    std::string text = WriteReleaseManifest(manifest);
    ParseReleaseManifest(text); // what the updaters will read must read back
    Write(folder + "/Release.manifest", text);
    Write(folder + "/Release.manifest.sig", Sign(text, keys) + "\n");
    std::string stage =
        manifest.Rollout == 100 ? "" : ", distribuito al " + std::to_string(manifest.Rollout) + "%";
    std::printf("Release.manifest: %zu file, livello database %d, livello note %d, preparato il %s%s\n",
                manifest.FileCount(), manifest.DbLevel, manifest.NotesLevel,
                UtcTimeText(manifest.MadeAt).c_str(), stage.c_str());
}

// The chain the folder publishes so far, every rotation checked as an updater checks it; empty
// when the folder has none.
ReleaseKeys PublishedChain(const std::string& path) {
    std::string text, problem;
    platform::ReadResult read = platform::ReadWholeFile(path, text, problem);
    if (read == platform::ReadResult::Missing)
        return {};
    if (read != platform::ReadResult::Ok)
        throw RinnovoError("Impossibile leggere il file \"" + path + "\" " + problem);
    ReleaseKeys chain = ParseReleaseKeys(text);
    for (size_t i = 0; i < chain.Rotations.size(); ++i) {
        const KeyRotation& rotation = chain.Rotations[i];
        if (!platform::VerifyBytesSignature(RotationStatement(rotation), "della rotazione",
                                            rotation.Signature, rotation.FromKey, problem))
            throw RinnovoError("Il file \"" + path + "\", riga " + std::to_string(i + 2) +
                               ": la rotazione non è firmata dalla chiave che sostituisce");
    }
    return chain;
}

void Rotate(const std::string& folder, int64_t from, const KeyPair& old, const KeyPair& next) {
    const std::string path = folder + "/" + kKeysName;
    ReleaseKeys chain = PublishedChain(path);
    KeyRotation rotation;
    rotation.FromKey = PublicKeyOf(old);
    rotation.NextKey = PublicKeyOf(next);
    rotation.From = from;
    if (rotation.FromKey == rotation.NextKey)
        throw RinnovoError("La nuova chiave è la stessa di quella che sostituisce");
    if (!chain.Rotations.empty()) {
        const KeyRotation& last = chain.Rotations.back();
        if (last.NextKey != rotation.FromKey)
            throw RinnovoError("La chiave di --key non è quella a cui porta la catena di \"" + path + "\" (" +
                               last.NextKey + "): solo quella può passare a una nuova chiave");
        if (from <= last.From)
            throw RinnovoError("La rotazione deve essere successiva all'ultima della catena (" +
                               UtcTimeText(last.From) + ")");
    }
    rotation.Signature = Sign(RotationStatement(rotation), old);
    chain.Rotations.push_back(rotation);
    std::string text = WriteReleaseKeys(chain);
    ParseReleaseKeys(text); // a chain no updater could follow is not published
    Write(path, text);
    std::printf("Release.keys: dal %s la chiave %s passa a %s (%zu rotazioni)\n", UtcTimeText(from).c_str(),
                rotation.FromKey.c_str(), rotation.NextKey.c_str(), chain.Rotations.size());
}

int Run(int argc, char** argv) {
    std::string keyFile, nextKeyFile, folder, madeAtText, rolloutText;
    bool publicKeyOnly = false, rotate = false, rolloutGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw RinnovoError("Manca il valore di " + option);
            return argv[++i];
        };
        if (option == "--key")
            keyFile = value();
        else if (option == "--next-key")
            nextKeyFile = value();
        else if (option == "--folder")
            folder = value();
        else if (option == "--made-at")
            madeAtText = value();
        else if (option == "--rollout") {
            rolloutText = value();
            rolloutGiven = true;
        } else if (option == "--public-key")
            publicKeyOnly = true;
        else if (option == "--rotate")
            rotate = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    bool usable = !keyFile.empty() && (publicKeyOnly ? folder.empty() && !rotate : !folder.empty()) &&
                  rotate == !nextKeyFile.empty();
    if (!usable) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (sodium_init() < 0)
        throw RinnovoError("Libreria delle firme non disponibile");
    KeyPair keys;
    LoadKey(keyFile, keys);
    if (publicKeyOnly) {
        std::printf("%s\n", PublicKeyOf(keys).c_str());
        return 0;
    }

    int64_t madeAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (!madeAtText.empty() && !ParseUtcTime(madeAtText, madeAt))
        throw RinnovoError("Data non valida per --made-at (attesa nella forma 2024-03-15T08:30:00Z): " +
                           madeAtText);
    int32_t rollout = 100;
    if (rolloutGiven) {
        bool digits = !rolloutText.empty() && rolloutText.size() <= 3 &&
                      rolloutText.find_first_not_of("0123456789") == std::string::npos;
        rollout = digits ? std::stoi(rolloutText) : -1;
        if (rollout < 0 || rollout > 100)
            throw RinnovoError("Percentuale non valida per --rollout (attesa da 0 a 100): " + rolloutText);
    }
    if (!rotate) {
        SignRelease(folder, madeAt, rollout, keys);
        return 0;
    }
    KeyPair next;
    LoadKey(nextKeyFile, next);
    Rotate(folder, madeAt, keys, next);
    // The rotation and the manifest go out together: an updater that followed it takes only a
    // manifest the new key signed.
    SignRelease(folder, madeAt, rollout, next);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sign-release: %s\n", error.what());
        return 1;
    }
}
