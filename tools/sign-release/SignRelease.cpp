// sign-release: writes and signs the manifest of a release folder, for the suite's makers and
// the sandbox update server.
//
//   sign-release --key KEYFILE --folder RELEASE/Updates/Velmar [--made-at 2024-03-15T08:30:00Z]
//   sign-release --key KEYFILE --public-key
//
// The key file holds the base64 of the 32-byte Ed25519 seed or of libsodium's 64-byte secret
// key; only its owner may read it. The first form writes "Release.manifest" and
// "Release.manifest.sig" (base64 of the detached signature, one line) into the folder; the
// second prints the public key, the value of the installations' UpdateSigningKey.
#include "ReleaseFolder.h"

#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "platform/FileIo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "uso: sign-release --key FILE_CHIAVE --folder CARTELLA [--made-at AAAA-MM-GGThh:mm:ssZ]\n"
    "     sign-release --key FILE_CHIAVE --public-key\n";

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

int Run(int argc, char** argv) {
    std::string keyFile, folder, madeAtText;
    bool publicKeyOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw RinnovoError("Manca il valore di " + option);
            return argv[++i];
        };
        if (option == "--key")
            keyFile = value();
        else if (option == "--folder")
            folder = value();
        else if (option == "--made-at")
            madeAtText = value();
        else if (option == "--public-key")
            publicKeyOnly = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (keyFile.empty() || publicKeyOnly == !folder.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (sodium_init() < 0)
        throw RinnovoError("Libreria delle firme non disponibile");
    KeyPair keys;
    LoadKey(keyFile, keys);
    if (publicKeyOnly) {
        std::printf("%s\n", Base64(keys.publicKey, sizeof keys.publicKey).c_str());
        return 0;
    }

    int64_t madeAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (!madeAtText.empty() && !ParseUtcTime(madeAtText, madeAt))
        throw RinnovoError("Data non valida per --made-at (attesa nella forma 2024-03-15T08:30:00Z): " +
                           madeAtText);
    std::vector<std::string> warnings;
    ReleaseManifest manifest = ManifestOfFolder(folder, madeAt, warnings);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "sign-release: attenzione: %s\n", warning.c_str());
    std::string text = WriteReleaseManifest(manifest);
    ParseReleaseManifest(text); // what the updaters will read must read back

    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         keys.secretKey);
    Write(folder + "/Release.manifest", text);
    Write(folder + "/Release.manifest.sig", Base64(signature, sizeof signature) + "\n");
    std::printf("Release.manifest: %zu file, livello database %d, livello note %d, preparato il %s\n",
                manifest.FileCount(), manifest.DbLevel, manifest.NotesLevel,
                UtcTimeText(manifest.MadeAt).c_str());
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
