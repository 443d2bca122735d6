/*
 * Wraps libcrypto's EVP digest context, which the constructor readies for input. Add feeds that
 * context in pieces, and Finish reads the digest out and readies the context for the next message.
 * Sha256OfFile runs this cycle over a file in 256 KiB blocks. File errors come back as false with
 * a text, while libcrypto failures are thrown as exceptions.
 */
#include "platform/Sha256.h"

#include "platform/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace platform {

struct Sha256::Context {
    EVP_MD_CTX* context = nullptr;
    // Freeing null is a no-op, which covers the constructor throwing bad_alloc before a context
    // exists.
    ~Context() { EVP_MD_CTX_free(context); }
};

namespace {

void Start(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 non disponibile");
}

} // namespace

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    m_context->context = EVP_MD_CTX_new();
    if (!m_context->context)
        throw std::bad_alloc();
    Start(m_context->context);
}

// Defaulted here because unique_ptr can only delete Context where its definition is visible.
Sha256::~Sha256() = default;

void Sha256::Add(const void* data, size_t size) {
    if (size > 0 && EVP_DigestUpdate(m_context->context, data, size) != 1)
        throw std::runtime_error("SHA-256 non disponibile");
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 non disponibile");
    // A finalised context takes no more data until it is initialised again.
    Start(m_context->context);
    return digest;
}

std::string HexDigest(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        // High half first: byte 0xA7 gives "a7".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

bool Sha256OfFile(const std::string& path, Sha256Digest& digest, uint64_t& size, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Impossibile leggere il file \"" + path + "\": " + SystemErrorText(errno);
        return false;
    }
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    // Reset once the file is open; a later read error leaves the count so far here and digest
    // untouched.
    size = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "Impossibile leggere il file \"" + path + "\": " + SystemErrorText(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        hash.Add(buffer.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    close(fd);
    digest = hash.Finish();
    return true;
}

} // namespace platform
