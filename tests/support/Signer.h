#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <string>

// An Ed25519 key pair made for one test, signing as the maker signs its downloads: a detached
// signature in base64, the public key in base64 as the setting UpdateSigningKey holds it.
class Signer {
public:
    Signer() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(m_publicKey, m_secretKey);
    }
    std::string Sign(const std::string& bytes) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), m_secretKey);
        return Base64(signature, sizeof signature) + "\n";
    }
    std::string PublicKey() const { return Base64(m_publicKey, sizeof m_publicKey); }
    // libsodium's 64-byte secret key in base64, as a maker's key file holds it.
    std::string SecretKey() const { return Base64(m_secretKey, sizeof m_secretKey); }

    static std::string Base64(const unsigned char* bytes, size_t size) {
        std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1); // the terminating NUL
        return text;
    }

private:
    unsigned char m_publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secretKey[crypto_sign_SECRETKEYBYTES];
};
