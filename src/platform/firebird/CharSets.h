#pragma once

#include <string_view>

// Firebird's character sets as the server numbers them in message metadata.
namespace platform::firebird {

inline constexpr unsigned CharSetNone = 0;
inline constexpr unsigned CharSetOctets = 1;
inline constexpr unsigned CharSetUtf8 = 4;
inline constexpr unsigned CharSetWin1252 = 53;

struct CharSetInfo {
    unsigned id;
    const char* name;
    // iconv's name for it; null where no conversion applies (NONE and OCTETS, UTF8, ASCII).
    const char* iconvName;
    unsigned maxBytesPerChar;
};

// Null for a character set this wrapper cannot convert.
const CharSetInfo* FindCharSet(unsigned id);
// By its Firebird name, ignoring case.
const CharSetInfo* FindCharSet(std::string_view name);

} // namespace platform::firebird
