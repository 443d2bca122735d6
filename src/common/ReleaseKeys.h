#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The maker's signing keys as they took over from each other: "Release.keys" beside the release
// manifest, a chain of rotations, each one the statement "from key N on, the next key is M, from
// time T", signed by N. An installation trusts the key of its deployment settings first and
// follows the chain from there; the key at the chain's end signs the manifest.
//
// The text is ASCII, each line ending in LF:
//
//   Rinnovo-Release-Keys 1
//   rotation <N> <M> 2026-03-15T08:30:00Z <signature>
//   ...
//   end 1                                   (the number of rotation lines)
//
// Keys are the base64 of the 32-byte Ed25519 public keys and the signature the base64 of N's
// 64-byte detached signature over RotationStatement(), the form of every other signature of the
// release. The rotations are in the order they were made: each one starts from the key the one
// before led to, no key comes twice, and each is later than the one before.
struct KeyRotation {
    std::string FromKey;
    std::string NextKey;
    int64_t From = 0; // seconds since 1970-01-01 00:00:00 UTC
    std::string Signature;
};

struct ReleaseKeys {
    static constexpr int kFormatVersion = 1;
    std::vector<KeyRotation> Rotations;
};

// The bytes FromKey signs: a text of their own, so that no signature over a manifest or a
// program file can pass for a rotation.
std::string RotationStatement(const KeyRotation& rotation);

std::string WriteReleaseKeys(const ReleaseKeys& keys);

// Reads the chain's text. Raises RinnovoError, naming the line and what is wrong with it, for any
// text not exactly of the form above (another version, a line out of place, a cut text, a key or
// signature of another form, no rotation at all), and for a chain that does not hold together: a
// rotation that does not start from the key the one before led to, a key that comes back, a
// rotation not later than the one before. The signatures are not checked here.
ReleaseKeys ParseReleaseKeys(std::string_view text);
