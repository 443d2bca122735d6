#pragma once

#include <string>

// The alias files the updater shares with the suite: "VelmarAliases.ini" for ordinary aliases,
// "VelmarTmpAliases.ini" for temporary ones, one section per alias.

// Where the alias files are looked for: the program folder first, then the machine-wide folder
// (the system folder of the Windows build).
struct AliasFolders {
    std::string programFolder;
    std::string fallbackFolder = "/etc/nolvo/";
};

// A temporary alias begins with "$"; an empty alias is not one.
bool IsTemporaryAlias(const std::string& alias);

// The alias's file in the program folder when it is there (its name matched without regard to
// case, as on Windows), otherwise its path in the fallback folder, whether or not it exists.
std::string AliasFilePath(const AliasFolders& folders, const std::string& alias);
