#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one-line text form of a list. Entries are separated by commas; reading, blanks (and
// any control character) separate too, and double quotes group a text with blanks or commas,
// a doubled quote inside standing for one. Writing, an entry holding blanks, commas or quotes
// is enclosed in double quotes; a list of one empty entry is written as "".
std::vector<std::string> SplitCommaText(std::string_view text);
std::string JoinCommaText(const std::vector<std::string>& entries);
// Appends one entry as JoinCommaText writes it, without the comma before it.
void AppendCommaTextEntry(std::string& text, std::string_view entry);
