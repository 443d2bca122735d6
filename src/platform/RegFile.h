#pragma once

#include "platform/SettingsStore.h"

#include <string>
#include <vector>

// The parsed contents of one registry export file, in file order, so that writing it back
// keeps keys, values and their order.
namespace platform {

struct RegFileValue {
    std::string name; // as written, without quotes; "@" is the key's default value
    SettingsValue value;
};

struct RegFileKey {
    std::string path; // full path as written between the brackets
    std::vector<RegFileValue> values;
};

struct RegFile {
    std::vector<RegFileKey> keys;

    // Parses the text of a file; on failure returns false and an Italian message naming the line.
    static bool Parse(const std::string& text, RegFile& out, std::string& error);
    std::string Serialize() const;

    RegFileKey* FindKey(const std::string& path);
    const RegFileKey* FindKey(const std::string& path) const;
};

// Key paths compare without regard to case and to trailing backslashes.
bool SameRegName(const std::string& a, const std::string& b);

} // namespace platform
