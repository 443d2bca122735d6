#include "common/CommaText.h"

namespace {

// NUL and every other control character separate like a blank, so that every character is
// taken by either an entry or a separator and the split always ends.
bool IsSeparatorBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Reads a quoted entry from the opening quote; an unclosed quote takes the rest of the text.
std::string ReadQuoted(std::string_view text, size_t& pos) {
    std::string entry;
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
                entry += '"';
                ++pos;
                continue;
            }
            ++pos;
            return entry;
        }
        entry += text[pos];
    }
    return entry;
}

} // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> entries;
    size_t pos = 0;
    while (pos < text.size() && IsSeparatorBlank(text[pos]))
        ++pos;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            entries.push_back(ReadQuoted(text, pos));
        } else {
            size_t start = pos;
            while (pos < text.size() && !IsSeparatorBlank(text[pos]) && text[pos] != ',')
                ++pos;
            entries.emplace_back(text.substr(start, pos - start));
        }
        while (pos < text.size() && IsSeparatorBlank(text[pos]))
            ++pos;
        if (pos < text.size() && text[pos] == ',') {
            // A comma at the very end leaves one more, empty, entry.
            if (pos + 1 == text.size())
                entries.emplace_back();
            do
                ++pos;
            while (pos < text.size() && IsSeparatorBlank(text[pos]));
        }
    }
    return entries;
}

void AppendCommaTextEntry(std::string& text, std::string_view entry) {
    bool needsQuotes = false;
    for (char c : entry)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') {
            needsQuotes = true;
            break;
        }
    if (!needsQuotes) {
        text += entry;
        return;
    }
    text += '"';
    for (char c : entry) {
        if (c == '"')
            text += '"';
        text += c;
    }
    text += '"';
}

std::string JoinCommaText(const std::vector<std::string>& entries) {
    if (entries.size() == 1 && entries[0].empty())
        return "\"\"";
    std::string result;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            result += ',';
        AppendCommaTextEntry(result, entries[i]);
    }
    return result;
}
