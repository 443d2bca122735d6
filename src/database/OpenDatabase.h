#pragma once

#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"
#include "database/AliasFiles.h"
#include "database/DatabaseConnection.h"

#include <string>

// What the database operations share: the connection `dbVelmar`, where the alias files are, the
// credentials of the deployment settings, the window, the log and the computer's date and time
// formats (dates read from a database are shown in them).
struct DatabaseContext {
    GlobalState& state;
    WizardState& wizardState;
    ViewPort& view;
    UpdateLog& log;
    DatabaseConnection& dbVelmar;
    const RegionalFormats& formats;
    AliasFolders folders;
};

// Closes whatever database the connection held and opens the alias's, with the credentials of
// the deployment settings; then brings the connection's character set into line with the
// database's default one, reconnecting once when they differ. `serverOverride`, when not empty,
// replaces the server of the alias's connection string. A plain path is a database on this
// computer, opened through this computer's server (LocalDatabasePort) when one runs. A failed logon shows the
// error and the parameters (the password withheld) and gives false; errors of the character set check raise.
// An alias without an alias file opens the database named like the alias, never the previous
// alias's.
[[nodiscard]] bool OpenDatabase(const DatabaseContext& context, const std::string& alias,
                                const std::string& serverOverride = {});

// OpenDatabase for the alias's path on this computer, whatever server its connection string
// names: a plain path, opened as above through this computer's server or the embedded engine.
[[nodiscard]] bool OpenDatabaseOnThisComputer(const DatabaseContext& context, const std::string& alias);
