#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Every file below a folder, by its path relative to the folder, with its bytes.
inline std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        contents[std::filesystem::relative(item.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

// The names added, removed or changed from `before` to `after`, each marked so ("+", "-", "~").
inline std::vector<std::string> Differences(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after) {
    std::vector<std::string> differences;
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        if (found == after.end())
            differences.push_back("-" + name);
        else if (found->second != bytes)
            differences.push_back("~" + name);
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name))
            differences.push_back("+" + name);
    return differences;
}
