#include "platform/SignatureCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

std::string Base64(const unsigned char* bytes, size_t size) {
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

struct Signer {
    Signer() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string Sign(const std::string& bytes) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), secretKey);
        return Base64(signature, sizeof signature) + "\n";
    }
    std::string PublicKey() const { return Base64(publicKey, sizeof publicKey); }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

} // namespace

TEST(VerifyFileSignature, AcceptsOnlyTheSignedFileWithTheRightKey) {
    TempDir dir;
    Signer maker, stranger;
    dir.Write("NolvoUpdate.EXE", "the new updater");
    std::string signature = maker.Sign("the new updater");
    std::string error;
    EXPECT_TRUE(
        platform::VerifyFileSignature(dir.File("NolvoUpdate.EXE"), signature, maker.PublicKey(), error))
        << error;

    struct Case {
        std::string content, signature, key, expected;
    } cases[] = {
        {"the new updater, tampered", signature, maker.PublicKey(), "non corrisponde"},
        {"the new updater", stranger.Sign("the new updater"), maker.PublicKey(), "non corrisponde"},
        {"the new updater", "", maker.PublicKey(), "Firma mancante"},
        {"the new updater", "not base64 at all!", maker.PublicKey(), "Firma mancante"},
        {"the new updater", signature, "", "non impostata"},
        {"the new updater", signature, "AAAA", "non valida"},
    };
    for (const Case& c : cases) {
        dir.Write("NolvoUpdate.EXE", c.content);
        error.clear();
        EXPECT_FALSE(platform::VerifyFileSignature(dir.File("NolvoUpdate.EXE"), c.signature, c.key, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    EXPECT_FALSE(platform::VerifyFileSignature(dir.File("missing"), signature, maker.PublicKey(), error));
}
