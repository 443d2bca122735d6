#pragma once

#include <string>
#include <string_view>

// Text files of the suite are Windows-1252; inside the program every string is UTF-8.
namespace platform {

// Bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the
// control characters of the same number, as Windows itself maps them, so no byte is lost.
std::string Cp1252ToUtf8(std::string_view bytes);

// Characters Windows-1252 cannot hold, and invalid UTF-8 sequences, become "?".
std::string Utf8ToCp1252(std::string_view text);

} // namespace platform
