#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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
