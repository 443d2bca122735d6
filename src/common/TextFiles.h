#pragma once

#include <functional>
#include <string>
#include <vector>

// Text files of the suite: Windows-1252 on disk, UTF-8 in memory; lines end with CR LF,
// LF or CR when read and with CR LF when written.

using LineFilter = std::function<std::string(const std::string&)>;

// Replaces `lines` with the file's non-empty lines (after the filter, when given). False, with
// `lines` untouched, when the file does not exist; raises RinnovoError when it cannot be read.
bool LoadTextFile(const std::string& path, std::vector<std::string>& lines, const LineFilter& filter = {});

// The file's bytes as they are: false when it does not exist; raises RinnovoError when it
// cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);

// The non-empty lines of a text file's bytes, as LoadTextFile gives them: a file read once can be
// checked and then used as the same bytes.
std::vector<std::string> NonEmptyTextLines(const std::string& bytes);

// As LoadTextFile, keeping every line, the empty ones too.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Appends each entry as one line, creating the file when absent; raises RinnovoError when the
// file cannot be created or written.
void AppendLinesToFile(const std::string& path, const std::vector<std::string>& lines);

// Writes the lines as the whole file (a temporary file renamed over the old one); raises
// RinnovoError when it cannot.
void SaveTextFile(const std::string& path, const std::vector<std::string>& lines);

// Splits text at CR LF, LF or CR; a final line break does not add an empty line.
std::vector<std::string> SplitLines(const std::string& text);
