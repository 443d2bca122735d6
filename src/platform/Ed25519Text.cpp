/*
 * Accepts a text only if it decodes to exactly the wanted number of bytes and encoding those gives
 * the same text again; keys and signatures differ only in that number.
 */
#include "platform/Ed25519Text.h"

#include <sodium.h>
#include <string>
#include <vector>

namespace platform {
namespace {

bool IsCanonicalBase64(std::string_view text, size_t size) {
    // A repeated sodium_init returns 1, so only a negative result is a failure. The encoded length
    // counts the closing NUL, hence the -1: 32 bytes need 44 characters, 64 need 88.
    if (sodium_init() < 0 ||
        text.size() != sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL) - 1)
        return false;
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size)
        return false;
    // Unused low bits of the last character make other spellings of the same bytes.
    std::string again(text.size() + 1, '\0');
    sodium_bin2base64(again.data(), again.size(), bytes.data(), size, sodium_base64_VARIANT_ORIGINAL);
    // Drops the NUL sodium wrote, which would make every comparison fail.
    again.resize(text.size());
    return again == text;
}

} // namespace

bool IsPublicKeyText(std::string_view text) {
    return IsCanonicalBase64(text, crypto_sign_PUBLICKEYBYTES);
}

bool IsSignatureText(std::string_view text) {
    return IsCanonicalBase64(text, crypto_sign_BYTES);
}

} // namespace platform
