#include "platform/Cp1252Codec.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace platform {
namespace {

class Iconv {
public:
    explicit Iconv(const char* to, const char* from) : m_handle(iconv_open(to, from)) {
        if (m_handle == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv non disponibile per ") + from + " -> " + to);
    }
    ~Iconv() { iconv_close(m_handle); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts as much as it can; returns false at an unconvertible or invalid sequence,
    // leaving `in` pointing at it.
    bool Convert(const char*& in, size_t& inLeft, std::string& out) {
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = iconv(m_handle, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG)
                    continue;
                iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        return true;
    }

private:
    iconv_t m_handle;
};

// Bytes of the bad or unconvertible sequence at `in`: its lead byte and the continuation
// bytes that follow it, up to the length the lead byte announces.
size_t BadSequenceLength(const char* in, size_t left) {
    unsigned char lead = static_cast<unsigned char>(in[0]);
    size_t expected = lead >= 0xC2 && lead <= 0xDF   ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 1;
    size_t length = 1;
    while (length < expected && length < left && (static_cast<unsigned char>(in[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// ASCII is the same in both; most texts are, and need no converter.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
    if (IsAscii(bytes))
        return std::string(bytes);
    Iconv codec("UTF-8", "WINDOWS-1252");
    std::string out;
    out.reserve(bytes.size());
    const char* in = bytes.data();
    size_t left = bytes.size();
    while (!codec.Convert(in, left, out)) {
        unsigned char undefined = static_cast<unsigned char>(*in);
        out += static_cast<char>(0xC2);
        out += static_cast<char>(undefined);
        ++in;
        --left;
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    if (IsAscii(text))
        return std::string(text);
    Iconv codec("WINDOWS-1252", "UTF-8");
    std::string out;
    out.reserve(text.size());
    const char* in = text.data();
    size_t left = text.size();
    while (!codec.Convert(in, left, out)) {
        unsigned char lead = static_cast<unsigned char>(*in);
        size_t skip = BadSequenceLength(in, left);
        // The five C1 code points Windows-1252 leaves undefined go back to their own byte.
        if (skip == 2 && lead == 0xC2) {
            unsigned char second = static_cast<unsigned char>(in[1]);
            if (second == 0x81 || second == 0x8D || second == 0x8F || second == 0x90 || second == 0x9D) {
                out += static_cast<char>(second);
                in += 2;
                left -= 2;
                continue;
            }
        }
        out += '?';
        in += skip;
        left -= skip;
    }
    return out;
}

} // namespace platform
