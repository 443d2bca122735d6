#pragma once

#include <map>
#include <string>
#include <vector>

// A plain INI file: [Section] lines, Key=Value lines, ";" or "#" comment lines. Section and key
// names match without regard to case. Lines of no known shape are collected, not guessed at.
class IniFile {
public:
    // False when the file does not exist; raises RinnovoError when it cannot be read.
    [[nodiscard]] bool Load(const std::string& path);
    // Takes the values from the file's bytes, as Load does after reading them.
    void LoadText(std::string bytes);

    // The value, or `defaultValue` when the key is absent.
    std::string Value(const std::string& section, const std::string& key,
                      const std::string& defaultValue = {}) const;
    bool Has(const std::string& section, const std::string& key) const;

    // A line that is neither a section, a key, a comment nor blank. Its text is not kept: the
    // line may hold a secret (a password written without "=").
    struct OddLine {
        int number;       // from 1
        std::string name; // the line's text before its first blank or "="
    };
    const std::vector<OddLine>& OddLines() const { return m_oddLines; }

private:
    std::map<std::string, std::string> m_values; // key: folded "section\nkey"
    std::vector<OddLine> m_oddLines;
};
