#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Case-insensitive comparison of names (list keys, file names). ASCII letters and the accented
// letters of Windows-1252 (À to Þ against à to þ, in UTF-8) fold together, as they do for the
// suite's own text comparisons.
std::string FoldCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// A hash of FoldCase(text), made without building it: equal for texts that SameText matches. Its
// low bits depend on every byte, so that a table may take them as they are.
size_t FoldedHash(std::string_view text);
