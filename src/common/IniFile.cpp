/*
 * Parses INI text into one flat map whose keys join section and key, case folded, so a look-up is
 * a single search. Load reads the bytes and hands them to LoadText, which replaces whatever was
 * held before; when Load returns false, the earlier values stay.
 */
#include "common/IniFile.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "platform/TextTrim.h"

namespace {

// Names come from single lines, so the newline between them keeps section "ab" with key "c" apart
// from "a" with "bc".
std::string Slot(const std::string& section, const std::string& key) {
    return FoldCase(section + "\n" + key);
}

} // namespace

bool IniFile::Load(const std::string& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    LoadText(std::move(bytes));
    return true;
}

void IniFile::LoadText(std::string bytes) {
    // A UTF-8 byte order mark left in place would hide a "[" that opens the first line.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    m_values.clear();
    m_oddLines.clear();
    std::string section;
    int lineNumber = 0;
    for (const std::string& raw : SplitLines(bytes)) {
        ++lineNumber;
        std::string line = std::string(platform::Trim(raw, platform::kSpacesAndTabs));
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = std::string(platform::Trim(line.substr(1, line.size() - 2), platform::kSpacesAndTabs));
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos ||
            platform::Trim(line.substr(0, equals), platform::kSpacesAndTabs).empty()) {
            // Only the first word is kept: "password abc" is recorded as "password".
            m_oddLines.push_back({lineNumber, line.substr(0, line.find_first_of(" \t="))});
            continue;
        }
        // emplace does not overwrite, so the first of several equal keys wins, even when its
        // section is opened again later.
        m_values.emplace(
            Slot(section, std::string(platform::Trim(line.substr(0, equals), platform::kSpacesAndTabs))),
            std::string(platform::Trim(line.substr(equals + 1), platform::kSpacesAndTabs)));
    }
}

std::string IniFile::Value(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const {
    auto found = m_values.find(Slot(section, key));
    return found == m_values.end() ? defaultValue : found->second;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
    return m_values.count(Slot(section, key)) != 0;
}
