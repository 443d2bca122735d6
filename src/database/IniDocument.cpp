/*
 * Reads an INI file into UTF-8 lines, finds and changes keys in those lines, and writes them back.
 * Load settles the encoding and keeps it in m_utf8, which Save follows. Value and SetValue take
 * the same path: FindSection finds the header, then FindKey scans on from it. Nothing is indexed,
 * so a line index from these searches holds only until m_lines next changes.
 */
#include "database/IniDocument.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"
#include "platform/TextTrim.h"

namespace {

const std::string Utf8Bom = "\xEF\xBB\xBF";

// The name of a "[Section]" line.
std::optional<std::string> SectionName(const std::string& line) {
    // Blanks go both outside and inside the brackets: " [ Main ] " gives "Main". "[]" is a header
    // with an empty name, while "[Main] ; note" is no header because it does not end in "]".
    std::string trimmed = std::string(platform::Trim(line, platform::kSpacesAndTabs));
    // The length test comes first: front and back need a character, and size() - 2 below must not
    // wrap.
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return std::nullopt;
    return std::string(platform::Trim(trimmed.substr(1, trimmed.size() - 2), platform::kSpacesAndTabs));
}

// One pair of matching quotes, single or double, around the whole value goes, as the Windows
// INI functions read values.
std::string WithoutEnclosingQuotes(const std::string& value) {
    // The minimum length keeps a lone quote as a value, since it would otherwise match itself as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool IsComment(const std::string& trimmed) {
    return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
}

} // namespace

bool IniDocument::Load(const std::string& path) {
    // Reset before reading, so a missing file leaves an empty document that Save writes as
    // Windows-1252.
    m_lines.clear();
    m_utf8 = false;
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    // The mark is cut off, or it would stick to the first line and keep a "[Section]" there from
    // being recognised.
    if (bytes.rfind(Utf8Bom, 0) == 0) {
        m_utf8 = true;
        m_lines = SplitLines(bytes.substr(Utf8Bom.size()));
    } else {
        m_lines = SplitLines(platform::Cp1252ToUtf8(bytes));
    }
    return true;
}

std::optional<size_t> IniDocument::FindSection(const std::string& section) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::optional<std::string> name = SectionName(m_lines[i]);
        if (name && SameText(*name, section))
            return i;
    }
    return std::nullopt;
}

std::optional<IniDocument::KeyLine> IniDocument::FindKey(size_t sectionHeader, const std::string& key) const {
    // The scan ends at the next header, so keys under a later section of the same name are not
    // reached.
    for (size_t i = sectionHeader + 1; i < m_lines.size() && !SectionName(m_lines[i]); ++i) {
        std::string trimmed = std::string(platform::Trim(m_lines[i], platform::kSpacesAndTabs));
        // The first "=" divides the line: "A=b=c" is key "A" with value "b=c".
        size_t equals = trimmed.find('=');
        if (IsComment(trimmed) || equals == std::string::npos)
            continue;
        std::string name = std::string(platform::Trim(trimmed.substr(0, equals), platform::kSpacesAndTabs));
        if (SameText(name, key))
            return KeyLine{i, name,
                           std::string(platform::Trim(trimmed.substr(equals + 1), platform::kSpacesAndTabs))};
    }
    return std::nullopt;
}

size_t IniDocument::SectionEnd(size_t sectionHeader) const {
    // With the header at 3, entries at 4 and 5, a blank at 6 and the next header at 7, this gives
    // 6, so a new key goes in before the blank line. A section without entries gives the line
    // after its header.
    size_t end = sectionHeader + 1;
    for (size_t i = sectionHeader + 1; i < m_lines.size() && !SectionName(m_lines[i]); ++i)
        if (!platform::Trim(m_lines[i], platform::kSpacesAndTabs).empty())
            end = i + 1;
    return end;
}

std::optional<std::string> IniDocument::Value(const std::string& section, const std::string& key) const {
    std::optional<size_t> header = FindSection(section);
    if (!header)
        return std::nullopt;
    std::optional<KeyLine> found = FindKey(*header, key);
    if (!found)
        return std::nullopt;
    return WithoutEnclosingQuotes(found->value);
}

void IniDocument::SetValue(const std::string& section, const std::string& key, const std::string& value) {
    // A line break would smuggle further keys or sections into the file.
    for (const std::string* text : {&section, &key, &value})
        if (text->find_first_of("\r\n") != std::string::npos)
            throw RinnovoError("Testo non valido per il file INI (contiene un a capo): \"" + *text + "\"");
    std::optional<size_t> header = FindSection(section);
    if (!header) {
        // A blank line sets the new section apart, unless the file is empty or already ends in
        // one.
        if (!m_lines.empty() && !platform::Trim(m_lines.back(), platform::kSpacesAndTabs).empty())
            m_lines.emplace_back();
        m_lines.push_back("[" + section + "]");
        m_lines.push_back(key + "=" + value);
        return;
    }
    if (std::optional<KeyLine> found = FindKey(*header, key)) {
        // The key keeps the file's spelling, but indentation, blanks around "=" and quotes around
        // the old value go.
        m_lines[found->index] = found->key + "=" + value;
        return;
    }
    m_lines.insert(m_lines.begin() + SectionEnd(*header), key + "=" + value);
}

void IniDocument::Save(const std::string& path) const {
    std::string text;
    for (const std::string& line : m_lines)
        text += line + "\r\n";
    std::string bytes = m_utf8 ? Utf8Bom + text : platform::Utf8ToCp1252(text);
    std::string error;
    if (!platform::WriteFileAtomically(path, bytes, 0644, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}
