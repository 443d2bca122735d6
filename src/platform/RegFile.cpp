/*
 * Turns the text of a registry export into keys with their values, and back. Parse works line by
 * line: the header must come first, a bracketed line opens a key, and each value line goes to the
 * key opened last. ReadQuoted and ParseData take a value line apart, and Quote puts the escapes
 * back for Serialize. Text and dword data are decoded, while hex data is kept as written. Parsing
 * stops at the first line it cannot accept.
 */
#include "platform/RegFile.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

// Taking off the CR makes files with CRLF and LF line ends read alike.
std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string StripTrailingBackslashes(std::string text) {
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

// Reads a quoted text starting at `pos` (on the opening quote); backslash escapes \\ and \".
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    out.clear();
    // The first step passes the opening quote. On success pos ends just behind the closing one:
    // for "a\"b"=1 the text is a"b and pos is at the equals sign.
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // text.
        if (c == '\\' && pos + 1 < line.size())
            c = line[++pos];
        out += c;
    }
    return false;
}

// The reverse of ReadQuoted: C:\x is written as "C:\\x".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Changes value only when the data is accepted. The prefixes dword: and hex must be in lower case.
bool ParseData(const std::string& data, SettingsValue& value) {
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        // Anything left after the closing quote makes the data invalid.
        if (!ReadQuoted(data, pos, text) || pos != data.size())
            return false;
        value.kind = SettingsValue::Kind::Text;
        value.text = text;
        return true;
    }
    if (data.rfind("dword:", 0) == 0) {
        std::string digits = data.substr(6);
        // At most eight hex digits fit in 32 bits, so neither stoul nor the cast can overflow.
        if (digits.empty() || digits.size() > 8)
            return false;
        // stoul alone would accept a sign or blanks and stop quietly at a wrong character. With
        // this check, 0000001f gives 31 and 1g is refused.
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        value.kind = SettingsValue::Kind::Dword;
        value.dword = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
        return true;
    }
    // Matches hex: as well as typed forms such as hex(2):. The bytes are not checked.
    if (data.rfind("hex", 0) == 0) {
        value.kind = SettingsValue::Kind::Other;
        value.rawData = data;
        return true;
    }
    return false;
}

// The lines of a text, split at LF, each without its line end and trailing blanks.
std::vector<std::string> SplitIntoLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(TrimRight(text.substr(start, end - start)));
        // Steps over the LF, so a final line end adds no empty line: "a\r\nb\n" gives "a" and "b".
        start = end + 1;
    }
    return lines;
}

// A continuation line of binary data: blanks, then hex digits and commas, maybe a final backslash.
bool IsHexContinuation(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    // The final backslash is left out of the check, as it only announces a further line.
    size_t end = line.back() == '\\' ? line.size() - 1 : line.size();
    bool digit = false;
    for (size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isxdigit(c))
            digit = true;
        else if (c != ',' && c != ' ' && c != '\t')
            return false;
    }
    // Without a single digit, as in a line of commas, nothing is continued.
    return digit;
}

std::string Problem(int lineNumber, const std::string& what) {
    return "riga " + std::to_string(lineNumber) + ": " + what;
}

} // namespace

// The lengths are compared after the trailing backslashes are gone, so "Soft\A\" equals "soft\a".
// The casts matter because toupper is undefined for negative char values.
bool SameRegName(const std::string& a, const std::string& b) {
    std::string left = StripTrailingBackslashes(a), right = StripTrailingBackslashes(b);
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(left[i])) !=
            std::toupper(static_cast<unsigned char>(right[i])))
            return false;
    return true;
}

// Clears out first. After a failure it still holds the keys and values read before the bad line,
// so callers must look at the result.
bool RegFile::Parse(const std::string& text, RegFile& out, std::string& error) {
    out.keys.clear();
    std::vector<std::string> lines = SplitIntoLines(text);
    bool headerSeen = false;
    for (size_t index = 0; index < lines.size(); ++index) {
        // Taken before continuation lines move index on, so an error in binary data names the line
        // where the value starts.
        int lineNumber = static_cast<int>(index) + 1;
        std::string line = lines[index];
        // A NUL has no place in the format: a store holding one is not taken apart further.
        if (line.find('\0') != std::string::npos) {
            error = Problem(lineNumber, "carattere NUL non ammesso");
            return false;
        }
        // A UTF-8 byte order mark would otherwise make the header comparison fail.
        if (index == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        if (line.empty() || line[0] == ';')
            continue;
        if (!headerSeen) {
            if (line != "REGEDIT4" && line != "Windows Registry Editor Version 5.00") {
                error = Problem(lineNumber, "intestazione \"REGEDIT4\" mancante");
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            // Refuses "[]" and the "[-" form, which in registry files deletes a key.
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                error = Problem(lineNumber, "chiave non valida: " + line);
                return false;
            }
            // A path that occurs twice gives two entries, kept in file order; FindKey finds the
            // first.
            out.keys.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (out.keys.empty()) {
            error = Problem(lineNumber, "valore fuori da una chiave: " + line);
            return false;
        }
        RegFileValue entry;
        size_t pos = 0;
        if (line[0] == '@') {
            entry.name = "@";
            pos = 1;
        } else if (line[0] != '"' || !ReadQuoted(line, pos, entry.name)) {
            error = Problem(lineNumber, "riga non valida: " + line);
            return false;
        }
        if (pos >= line.size() || line[pos] != '=') {
            error = Problem(lineNumber, "valore non valido: " + line);
            return false;
        }
        std::string data = line.substr(pos + 1);
        // Binary data may run over several lines, each continued by a final backslash; only a
        // line of hex data continues it, so a backslash that continues nothing (the last line
        // of a file) never takes the value written after it.
        if (data.rfind("hex", 0) == 0)
            while (!data.empty() && data.back() == '\\' && index + 1 < lines.size() &&
                   IsHexContinuation(lines[index + 1]))
                data += "\r\n" + lines[++index];
        if (!ParseData(data, entry.value)) {
            error = Problem(lineNumber, "valore non valido: " + line);
            return false;
        }
        out.keys.back().values.push_back(entry);
    }
    // A file holding only blank or comment lines is an empty store.
    return true;
}

// Writes keys and values in stored order. Comments were not stored by Parse and do not come back.
std::string RegFile::Serialize() const {
    std::string out = "REGEDIT4\r\n";
    for (const RegFileKey& key : keys) {
        out += "\r\n[" + key.path + "]\r\n";
        for (const RegFileValue& entry : key.values) {
            out += entry.name == "@" ? std::string("@") : Quote(entry.name);
            out += '=';
            switch (entry.value.kind) {
            case SettingsValue::Kind::Text:
                out += Quote(entry.value.text);
                break;
            case SettingsValue::Kind::Dword: {
                char digits[16];
                // Pads to eight digits, so 31 becomes dword:0000001f: 14 characters and the NUL,
                // which fit in digits.
                std::snprintf(digits, sizeof digits, "dword:%08x", entry.value.dword);
                out += digits;
                break;
            }
            case SettingsValue::Kind::Other:
                // Holds its prefix, backslashes and inner line breaks already, so it must not be
                // quoted or escaped.
                out += entry.value.rawData;
                break;
            }
            out += "\r\n";
        }
    }
    return out;
}

// Gives the first match, or null. The pointer leads into keys and is no longer valid once adding
// or removing keys moves the elements.
RegFileKey* RegFile::FindKey(const std::string& path) {
    for (RegFileKey& key : keys)
        if (SameRegName(key.path, path))
            return &key;
    return nullptr;
}

const RegFileKey* RegFile::FindKey(const std::string& path) const {
    // Casting const away is sound here because the other overload only searches and changes
    // nothing.
    return const_cast<RegFile*>(this)->FindKey(path);
}

} // namespace platform
