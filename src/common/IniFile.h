#pragma once

#include <map>
#include <string>
#include <vector>

// A plain INI file: [Section] lines, Key=Value lines, ";" or "#" comment lines. Section and key
// names match without regard to case. Lines of no known shape are collected, not guessed at.
class IniFile {
public:
    // False when the file does not exist; raises RinnovoError when it cannot be read.
    bool Load(const std::string& path);

    // The value, or `defaultValue` when the key is absent.
    std::string Value(const std::string& section, const std::string& key,
                      const std::string& defaultValue = {}) const;
    bool Has(const std::string& section, const std::string& key) const;

    // "riga N: <text>" for each line that is neither a section, a key, a comment nor blank.
    const std::vector<std::string>& OddLines() const { return m_oddLines; }

private:
    std::map<std::string, std::string> m_values; // key: folded "section\nkey"
    std::vector<std::string> m_oddLines;
};
