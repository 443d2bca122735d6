/*
 * Verifies Ed25519 detached signatures with libsodium, over a file or over bytes in memory. Both
 * entry points first decode the base64 key and signature through the same helper, then hand the
 * data to Matches. Configuration faults are therefore reported before a missing file or a
 * mismatch, and the file is not read at all when the key or signature is unusable.
 */
#include "platform/SignatureCheck.h"

#include "platform/FileIo.h"

#include <sodium.h>
#include <vector>

namespace platform {
namespace {

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes, size_t expectedSize) {
    // The spare byte lets input one byte too long decode, to be turned down by the length test;
    // anything longer fails in the decoder for lack of room.
    bytes.assign(expectedSize + 1, 0);
    size_t length = 0;
    std::string trimmed = Trim(text);
    // With no ignore set and no end pointer, the whole trimmed text must be base64: a line break
    // in the middle fails. This variant requires padding, so a 32-byte key takes 44 characters and
    // a 64-byte signature 88.
    if (sodium_base642bin(bytes.data(), bytes.size(), trimmed.data(), trimmed.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != expectedSize)
        return false;
    bytes.resize(length);
    return true;
}

// The key and the signature, decoded; false with the reason when either is unusable.
bool DecodeKeyAndSignature(const std::string& signatureText, const std::string& publicKeyBase64,
                           std::vector<unsigned char>& key, std::vector<unsigned char>& signature,
                           std::string& error) {
    // Returns 1 when the library is already initialised, so calling it for each check is fine;
    // only a negative result is a failure.
    if (sodium_init() < 0) {
        error = "Libreria di verifica delle firme non disponibile";
        return false;
    }
    // Tested apart from decoding so that an unset or blank key gets its own message.
    if (Trim(publicKeyBase64).empty()) {
        error = "Chiave pubblica per la verifica degli aggiornamenti (UpdateSigningKey) non impostata";
        return false;
    }
    if (!DecodeBase64(publicKeyBase64, key, crypto_sign_PUBLICKEYBYTES)) {
        error = "Chiave pubblica per la verifica degli aggiornamenti (UpdateSigningKey) non valida";
        return false;
    }
    // Empty text decodes to zero bytes and fails the size test, so a missing signature ends here
    // too.
    if (!DecodeBase64(signatureText, signature, crypto_sign_BYTES)) {
        error = "Firma mancante o non valida";
        return false;
    }
    return true;
}

bool Matches(std::string_view bytes, const std::vector<unsigned char>& signature,
             const std::vector<unsigned char>& key) {
    // libsodium takes both pointers without sizes; DecodeBase64 has already fixed them at 64 and
    // 32 bytes.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key.data()) == 0;
}

} // namespace

bool VerifyFileSignature(const std::string& filePath, const std::string& signatureText,
                         const std::string& publicKeyBase64, std::string& error) {
    std::vector<unsigned char> key, signature;
    if (!DecodeKeyAndSignature(signatureText, publicKeyBase64, key, signature, error))
        return false;
    std::string bytes, problem;
    // The whole file is loaded because the verification takes its message in one call. A missing
    // file counts as a failure here.
    if (ReadWholeFile(filePath, bytes, problem) != ReadResult::Ok) {
        error = "Impossibile leggere il file \"" + filePath + "\" " + problem;
        return false;
    }
    if (!Matches(bytes, signature, key)) {
        error = "La firma del file \"" + filePath + "\" non corrisponde";
        return false;
    }
    return true;
}

bool VerifyBytesSignature(std::string_view bytes, const std::string& what, const std::string& signatureText,
                          const std::string& publicKeyBase64, std::string& error) {
    std::vector<unsigned char> key, signature;
    if (!DecodeKeyAndSignature(signatureText, publicKeyBase64, key, signature, error))
        return false;
    if (!Matches(bytes, signature, key)) {
        error = "La firma " + what + " non corrisponde";
        return false;
    }
    return true;
}

} // namespace platform
