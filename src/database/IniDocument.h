#pragma once

#include <optional>
#include <string>
#include <vector>

// An INI file kept as its lines, so that setting a few keys leaves every other section, key,
// comment and odd line as it was. The suite's common INI reader only reads and keeps no lines,
// hence this one. Section and key names match without regard to case; the first section and
// the first key of a name win, and lines before the first section belong to none, as with the
// Windows INI functions the suite uses. Values are trimmed of blanks and tabs, and lose one pair
// of matching quotes (single or double) around the whole value.
//
// On disk the file is Windows-1252 with CR LF line ends; a file that begins with a UTF-8 byte
// order mark is read as UTF-8 and written back so.
class IniDocument {
public:
    // False, with the document left empty, when the file does not exist; raises RinnovoError
    // when it exists but cannot be read.
    [[nodiscard]] bool Load(const std::string& path);

    // The value, empty when present without one; nothing when the key is absent.
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;

    // Replaces the first such key's line in place, or adds the key after the last line of the
    // section's entries, or adds the section at the end of the file. Raises RinnovoError, with
    // the document unchanged, when a name or the value holds a line break.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);

    // Writes the file through a temporary file and a rename, flushed to disk; raises
    // RinnovoError when it cannot, leaving the old file as it was.
    void Save(const std::string& path) const;

private:
    struct KeyLine {
        size_t index;
        std::string key; // as written in the file
        std::string value;
    };
    // Index of the first header line of that section.
    std::optional<size_t> FindSection(const std::string& section) const;
    std::optional<KeyLine> FindKey(size_t sectionHeader, const std::string& key) const;
    // One past the section's last non-blank line.
    size_t SectionEnd(size_t sectionHeader) const;

    std::vector<std::string> m_lines;
    bool m_utf8 = false;
};
