/*
 * Checks that the hash gives one digest for the same bytes whether they come in a single call, in
 * pieces or from a file, and that an unreadable file is reported with its path.
 */
#include "platform/Sha256.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

// The published test vectors, fed whole, in uneven pieces and from a file larger than one read.
TEST(Sha256, GivesThePublishedDigestsHoweverTheBytesArrive) {
    const std::string million(1000000, 'a');
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir dir;
    // One object serves all cases, so Finish must also reset it; leftovers from one input would
    // spoil the next digest.
    platform::Sha256 hash;
    for (const Case& c : cases) {
        // Pieces grow as 1, 4, 13, 40 and so on, and min cuts the last. "abc" goes in as 1 byte
        // and then 2. The empty input never enters the loop, so Finish runs without any Add.
        for (size_t at = 0, piece = 1; at < c.bytes.size(); at += piece, piece = piece * 3 + 1)
            hash.Add(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        EXPECT_EQ(platform::HexDigest(hash.Finish()), c.digest) << "in pieces";
        hash.Add(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(platform::HexDigest(hash.Finish()), c.digest) << "whole, after Finish started again";

        dir.Write("file.bin", c.bytes);
        platform::Sha256Digest digest{};
        // Starts at 1 so the empty file proves that the function really stores a size of 0.
        uint64_t size = 1;
        std::string error;
        ASSERT_TRUE(platform::Sha256OfFile(dir.File("file.bin"), digest, size, error)) << error;
        EXPECT_EQ(platform::HexDigest(digest), c.digest);
        EXPECT_EQ(size, c.bytes.size());
    }
    platform::Sha256Digest digest{};
    uint64_t size = 0;
    std::string error;
    EXPECT_FALSE(platform::Sha256OfFile(dir.File("missing.bin"), digest, size, error));
    EXPECT_NE(error.find("Impossibile leggere il file \"" + dir.File("missing.bin") + "\""),
              std::string::npos);
}
