/*
 * Turns an alias into the path of the ini file that should hold it: the first character of the
 * alias picks the file name, then two folders are tried in order. Nothing is opened or created,
 * and the path returned may not exist, so ReadAliasParams checks for the file before loading it.
 */
#include "database/AliasFiles.h"

#include "platform/FileIo.h"

namespace {

// An empty folder gives the bare name, which is a relative path; adding "/" there would point at
// the root folder instead.
std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

bool IsTemporaryAlias(const std::string& alias) {
    return !alias.empty() && alias.front() == '$';
}

std::string AliasFilePath(const AliasFolders& folders, const std::string& alias) {
    const std::string name = IsTemporaryAlias(alias) ? "VelmarTmpAliases.ini" : "VelmarAliases.ini";
    std::string local = platform::FindEntryIgnoringCase(folders.programFolder, name);
    // A matching name isn't enough: an entry that fails FileExists is passed over and the fallback
    // folder decides.
    if (!local.empty() && platform::FileExists(local))
        return local;
    std::string fallback = platform::FindEntryIgnoringCase(folders.fallbackFolder, name);
    // With no match the path is built with the standard spelling: "$tmp" and the default folder
    // give "/etc/nolvo/VelmarTmpAliases.ini".
    return fallback.empty() ? InFolder(folders.fallbackFolder, name) : fallback;
}
