#pragma once

#include "common/ViewPort.h"
#include "database/AliasFiles.h"
#include "database/ConnectionParams.h"

#include <string>

// What reading an alias gave: whether its alias file exists, and the parts of the connection
// string it names (all empty when there is none).
struct AliasLookup {
    bool found = false;
    std::string server;
    std::string port;
    std::string path;
};

// Sets the connection string and the dialect of `params` from the alias's section: the key
// "Database", else "SERVER NAME"; "SQLDIALECT", else "1". A section with no connection string
// names the database after the alias itself. A missing alias file leaves `params` untouched
// and gives found = false. When the file cannot be read the message "Error reading params for
// alias ..." is shown and the RinnovoError goes on to the caller.
AliasLookup ReadAliasParams(const AliasFolders& folders, ViewPort& view, ConnectionParams& params,
                            const std::string& alias);

// The same on a copy of the connection's parameters, which replaces them only when the alias
// file was found: on a missing file or an error they stay exactly as they were.
AliasLookup ApplyAliasToConnection(const AliasFolders& folders, ViewPort& view, ConnectionParams& connection,
                                   const std::string& alias);
