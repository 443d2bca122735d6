/*
 * Finds passwords that a run left in files or captured texts. A password is first turned into the
 * forms it can take, a folder's entry names are noted before the run, and the files made since are
 * then searched together with the texts. No state is kept between calls, so the names must be
 * taken before the run starts.
 */
#include "SecretScan.h"

#include "Installation.h"

#include <QByteArray>
#include <cstdint>
#include <filesystem>

std::vector<std::string> SecretForms(const std::string& user, const std::string& password) {
    auto base64 = [](const std::string& text) {
        return QByteArray::fromStdString(text).toBase64().toStdString();
    };
    // Base64 packs three bytes into four characters, so a prefix changes the whole encoding: "ab"
    // gives "YWI=", but "u:ab" gives "dTphYg==".
    return {password, base64(password), base64(user + ":" + password)};
}

std::vector<std::string> FindSecrets(const std::vector<std::string>& secrets,
                                     const std::vector<std::string>& files,
                                     const std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<std::string> found;
    auto look = [&](const std::string& where, const std::string& text) {
        for (const std::string& secret : secrets)
            if (text.find(secret) != std::string::npos)
                found.push_back(where + ": " + secret);
    };
    for (const std::string& file : files)
        look(file, ReadFile(file));
    for (const auto& [where, text] : texts)
        look(where, text);
    return found;
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> FilesMadeSince(const std::string& folder, const std::set<std::string>& before) {
    namespace fs = std::filesystem;
    // Tests running beside this one make files there too, some of them large (a benchmark's
    // archives): what a run writes is far smaller.
    constexpr std::uintmax_t kLargest = 64 << 20;
    std::vector<std::string> files;
    std::error_code error;
    // A failure here skips just that file: the walk's next increment sets `error` anew, so only a
    // failed increment ends the walk.
    auto take = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file(error) && entry.file_size(error) <= kLargest && !error)
            files.push_back(entry.path().string());
    };
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Only top-level names are compared, so a file added since inside an older folder is not
        // listed.
        if (before.count(entry.path().filename().string()))
            continue;
        take(entry);
        // Another test's folder may go while it is read: what is gone holds nothing.
        if (entry.is_directory(error) && !entry.is_symlink(error))
            for (fs::recursive_directory_iterator
                     it(entry.path(), fs::directory_options::skip_permission_denied, error),
                 end;
                 !error && it != end; it.increment(error))
                take(*it);
    }
    return files;
}
