#pragma once

#include "common/DeploySettings.h"
#include "common/GlobalState.h"
#include "common/Registry.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"

#include <string>

// Loading of the settings at start: program folder, registry values, the debug flag file and
// the updater's ini file in the program folder, the scripts folder.

// Fills ProgramFolder and ConfiguredAliases, makes the program folder current, sets the
// passive-mode check box, and refuses a copy of a copy. Raises RinnovoError on failure. Outside
// plan mode the machine's AliasesToUpdate is seeded from the user's known databases.
void LoadSettings(GlobalState& state, const Registry& registry, ViewPort& view,
                  const std::string& executablePath);

// "Nolvoupdate.DEBUG": its existence turns DebugMode on; "scarica=S" turns DebugDownload on.
void ReadDebugFlagFile(GlobalState& state, ViewPort& view, UpdateLog& log);

// "NolvoUpdate.ini": UseVezEvovaza and VezEvovazaServer.
void ReadUpdaterIni(GlobalState& state, UpdateLog& log);

// "True"/"False" in any case, or a number (non-zero is true); anything else is false.
bool IniBoolean(const std::string& text);

std::string ScriptsFolder(const GlobalState& state);

// Creates the scripts folder when absent; false, with the Italian `problem`, when it cannot be
// created or is no folder root may write in (a link in its place, another user's, writable by
// others).
bool EnsureScriptsFolder(const GlobalState& state, std::string& problem);
