#include "platform/RegFile.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace platform {
namespace {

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
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < line.size())
            c = line[++pos];
        out += c;
    }
    return false;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ParseData(const std::string& data, SettingsValue& value) {
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        if (!ReadQuoted(data, pos, text) || pos != data.size())
            return false;
        value.kind = SettingsValue::Kind::Text;
        value.text = text;
        return true;
    }
    if (data.rfind("dword:", 0) == 0) {
        std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        value.kind = SettingsValue::Kind::Dword;
        value.dword = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
        return true;
    }
    if (data.rfind("hex", 0) == 0) {
        value.kind = SettingsValue::Kind::Other;
        value.rawData = data;
        return true;
    }
    return false;
}

std::string Problem(int lineNumber, const std::string& what) {
    return "riga " + std::to_string(lineNumber) + ": " + what;
}

} // namespace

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

bool RegFile::Parse(const std::string& text, RegFile& out, std::string& error) {
    out.keys.clear();
    std::istringstream input(text);
    std::string line, continuation;
    int lineNumber = 0;
    bool headerSeen = false;
    while (std::getline(input, line)) {
        ++lineNumber;
        line = TrimRight(line);
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // Binary data may run over several lines, each continued by a final backslash.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
               std::getline(input, continuation)) {
            ++lineNumber;
            line.pop_back();
            size_t start = continuation.find_first_not_of(" \t");
            line += start == std::string::npos ? "" : TrimRight(continuation.substr(start));
        }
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
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                error = Problem(lineNumber, "chiave non valida: " + line);
                return false;
            }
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
        if (pos >= line.size() || line[pos] != '=' || !ParseData(line.substr(pos + 1), entry.value)) {
            error = Problem(lineNumber, "valore non valido: " + line);
            return false;
        }
        out.keys.back().values.push_back(entry);
    }
    // A file holding only blank or comment lines is an empty store.
    return true;
}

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
                std::snprintf(digits, sizeof digits, "dword:%08x", entry.value.dword);
                out += digits;
                break;
            }
            case SettingsValue::Kind::Other:
                out += entry.value.rawData;
                break;
            }
            out += "\r\n";
        }
    }
    return out;
}

RegFileKey* RegFile::FindKey(const std::string& path) {
    for (RegFileKey& key : keys)
        if (SameRegName(key.path, path))
            return &key;
    return nullptr;
}

const RegFileKey* RegFile::FindKey(const std::string& path) const {
    return const_cast<RegFile*>(this)->FindKey(path);
}

} // namespace platform
