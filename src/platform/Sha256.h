#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SHA-256 over OpenSSL's libcrypto, fed in pieces, so a file of any size is hashed in one pass
// with constant memory. libcrypto uses the processor's SHA instructions, which keeps the check
// of a large download to a small part of its transfer time.
namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const void* data, size_t size);
    // The digest of everything added; the object starts again, empty.
    Sha256Digest Finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Lower-case hexadecimal, 64 characters.
std::string HexDigest(const Sha256Digest& digest);

// Reads the file to its end: its digest and its size. False, with an Italian `error`, when it
// cannot be opened or read.
bool Sha256OfFile(const std::string& path, Sha256Digest& digest, uint64_t& size, std::string& error);

} // namespace platform
