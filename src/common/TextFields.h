#pragma once

#include <string>
#include <string_view>
#include <vector>

// Field `index` (from 0) of a text cut at each occurrence of `separator`; empty when there are
// fewer fields. A separator at the very end does not start one more field.
std::string ExtractField(std::string_view separator, int index, std::string_view text);

// The text without the blanks the suite's tools trim at both ends: every control character and
// the space.
std::string TrimBlanks(std::string_view text);

// The items joined by ", ", as a message lists them (no quoting: not comma text).
std::string JoinedForReading(const std::vector<std::string>& items);
