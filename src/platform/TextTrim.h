#pragma once

#include <string_view>

// Cutting blanks off both ends of a text, for every layer: each caller names the characters its
// format counts as blanks (a listing's spaces, an INI file's spaces and tabs, a key file's line
// ends too).
namespace platform {

inline constexpr std::string_view kSpaces = " ";
inline constexpr std::string_view kSpacesAndTabs = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// `text` without the characters of `blanks` at either end: a view into `text`, empty when
// nothing else is left.
std::string_view Trim(std::string_view text, std::string_view blanks);

} // namespace platform
