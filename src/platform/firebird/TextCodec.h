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

    // What cannot be converted becomes "?": text read from a database is shown, never refused.
    std::string Decode(std::string_view bytes) const;
    // Text the character set cannot hold ("≥" or "Ω" for WIN1252) is refused, as the server
    // refuses what it cannot transliterate: FirebirdError with the server's codes for that
    // (isc_arith_except, isc_transliteration_failed) and a message naming the characters.
    std::string Encode(std::string_view text) const;

    unsigned CharSetId() const { return m_charSetId; }
    unsigned MaxBytesPerChar() const { return m_maxBytesPerChar; }

private:
    // False when some of the text did not convert.
    bool Converts(std::string_view text, std::string& bytes) const;
    [[noreturn]] void RefuseText(std::string_view text) const;

    enum class Kind { Raw, Utf8, Cp1252, Iconv };
    TextCodec(Kind kind, unsigned charSetId, unsigned maxBytesPerChar, const char* iconvName)
        : m_kind(kind), m_charSetId(charSetId), m_maxBytesPerChar(maxBytesPerChar), m_iconvName(iconvName) {}

    Kind m_kind;
    unsigned m_charSetId;
    unsigned m_maxBytesPerChar;
    const char* m_iconvName;
};

} // namespace platform::firebird
