#pragma once

#include <string>
#include <string_view>

namespace platform::firebird {

// Converts text between the program's UTF-8 and the bytes of one Firebird character set.
// NONE carries no character set of its own: its bytes are the suite's code page, Windows-1252.
// OCTETS is raw bytes both ways.
class TextCodec {
public:
    // Raises std::runtime_error for a character set this wrapper cannot convert.
    static TextCodec ForCharSet(unsigned charSetId);
    // A connection character set by name; empty means NONE.
    static TextCodec ForConnection(std::string_view charSetName);

    std::string Decode(std::string_view bytes) const;
    std::string Encode(std::string_view text) const;

    unsigned CharSetId() const { return m_charSetId; }
    unsigned MaxBytesPerChar() const { return m_maxBytesPerChar; }

private:
    enum class Kind { Raw, Utf8, Cp1252, Iconv };
    TextCodec(Kind kind, unsigned charSetId, unsigned maxBytesPerChar, const char* iconvName)
        : m_kind(kind), m_charSetId(charSetId), m_maxBytesPerChar(maxBytesPerChar), m_iconvName(iconvName) {}

    Kind m_kind;
    unsigned m_charSetId;
    unsigned m_maxBytesPerChar;
    const char* m_iconvName;
};

} // namespace platform::firebird
