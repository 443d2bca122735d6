/*
 * Reads and writes the suite's text files, converting between Windows-1252 bytes and UTF-8 lines.
 * Reading passes through ReadFileBytes, which tells a missing file (false) from an unreadable one
 * (RinnovoError); ReadTextLines decodes and splits, and LoadTextFile then drops the empty lines.
 * The two writers build all their bytes first and differ in the last step: one replaces the file,
 * the other appends to it.
 */
#include "common/TextFiles.h"

#include "common/RinnovoError.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF counts as one break: without this skip, "a", CR LF, "b" would give an extra empty
        // line between the two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool LoadTextFile(const std::string& path, std::vector<std::string>& lines, const LineFilter& filter) {
    std::vector<std::string> all;
    if (!ReadTextLines(path, all))
        return false;
    lines.clear();
    for (std::string& line : all) {
        // A filter can drop a line by returning an empty text, since the emptiness test comes
        // after it.
        std::string kept = filter ? filter(line) : std::move(line);
        if (!kept.empty())
            lines.push_back(std::move(kept));
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    std::string error;
    switch (platform::ReadWholeFile(path, bytes, error)) {
    case platform::ReadResult::Missing:
        return false;
    case platform::ReadResult::Failed:
        throw RinnovoError("Impossibile leggere il file \"" + path + "\": " + error);
    case platform::ReadResult::Ok:
        break;
    }
    return true;
}

std::vector<std::string> NonEmptyTextLines(const std::string& bytes) {
    std::vector<std::string> lines;
    // Decoded before the split, as in ReadTextLines, so both ways give the same lines for the same
    // bytes.
    for (std::string& line : SplitLines(platform::Cp1252ToUtf8(bytes)))
        if (!line.empty())
            lines.push_back(std::move(line));
    return lines;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    lines = SplitLines(platform::Cp1252ToUtf8(bytes));
    return true;
}

void SaveTextFile(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes, error;
    // Each line gets its own CR LF, the last one too, so lines appended later start on a fresh
    // line.
    for (const std::string& line : lines)
        bytes += platform::Utf8ToCp1252(line) + "\r\n";
    if (!platform::WriteFileAtomically(path, bytes, 0644, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}

void AppendLinesToFile(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes, error;
    for (const std::string& line : lines)
        bytes += platform::Utf8ToCp1252(line) + "\r\n";
    if (!platform::AppendToFile(path, bytes, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}
