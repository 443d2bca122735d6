#include "common/TextCase.h"

#include <cstdint>

namespace {

// FoldCase(text) byte by byte, without building it, so that comparisons and hashes need no copy.
class FoldedBytes {
public:
    explicit FoldedBytes(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos == m_text.size(); }

    unsigned char Next() {
        unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
        if (m_secondOfPair) {
            // U+00E0..U+00FE are U+00C0..U+00DE plus 0x20 in the second byte; ÷ (U+00F7) is no
            // letter.
            m_secondOfPair = false;
            return c >= 0xA0 && c <= 0xBE && c != 0xB7 ? static_cast<unsigned char>(c - 0x20) : c;
        }
        if (c >= 'a' && c <= 'z')
            return static_cast<unsigned char>(c - 32);
        m_secondOfPair = c == 0xC3 && m_pos < m_text.size();
        return c;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    bool m_secondOfPair = false;
};

} // namespace

std::string FoldCase(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (FoldedBytes bytes(text); !bytes.AtEnd();)
        folded += static_cast<char>(bytes.Next());
    return folded;
}

std::string UpperCase(std::string_view text) {
    return FoldCase(text);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Names are mostly looked up as they are spelled: equal bytes need no folding.
    if (a == b)
        return true;
    for (FoldedBytes left(a), right(b); !left.AtEnd();)
        if (left.Next() != right.Next())
            return false;
    return true;
}

size_t FoldedHash(std::string_view text) {
    // The folded bytes eight to a word, each word mixed in by a multiplication and a shift: one
    // step per word instead of one per byte, and the low bits, which pick a table's slot, depend on
    // every byte.
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    uint64_t word = 0;
    int filled = 0;
    auto mix = [&] {
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 31;
        word = 0;
        filled = 0;
    };
    for (FoldedBytes bytes(text); !bytes.AtEnd();) {
        word |= static_cast<uint64_t>(bytes.Next()) << (8 * filled);
        if (++filled == 8)
            mix();
    }
    mix();
    return static_cast<size_t>(hash);
}
