/*
 * Signs a file's content with a throwaway key pair and checks that verification accepts exactly
 * that content, signature and key, then spoils one of them at a time.
 */
#include "platform/SignatureCheck.h"
#include "support/Signer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(VerifyFileSignature, AcceptsOnlyTheSignedFileWithTheRightKey) {
    TempDir dir;
    Signer maker, stranger;
    dir.Write("NolvoUpdate.EXE", "the new updater");
    std::string signature = maker.Sign("the new updater");
    std::string error;
    EXPECT_TRUE(
        platform::VerifyFileSignature(dir.File("NolvoUpdate.EXE"), signature, maker.PublicKey(), error))
        << error;

    // The expected part of the message tells the causes apart: a mismatch, a missing or
    // undecodable signature, a key not set and a key not valid.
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
        // Written anew each round, since the first case leaves altered content behind that would
        // make the later ones fail for the wrong reason.
        dir.Write("NolvoUpdate.EXE", c.content);
        error.clear();
        EXPECT_FALSE(platform::VerifyFileSignature(dir.File("NolvoUpdate.EXE"), c.signature, c.key, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    EXPECT_FALSE(platform::VerifyFileSignature(dir.File("missing"), signature, maker.PublicKey(), error));
}
