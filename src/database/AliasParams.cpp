#include "database/AliasParams.h"

#include "common/RinnovoError.h"
#include "database/ConnectionString.h"
#include "database/IniDocument.h"
#include "platform/FileIo.h"

AliasLookup ReadAliasParams(const AliasFolders& folders, ViewPort& view, ConnectionParams& params,
                            const std::string& alias) {
    const std::string file = AliasFilePath(folders, alias);
    if (!platform::FileExists(file))
        return {};
    IniDocument ini;
    try {
        // A file gone since the check above reads as an empty one: the alias has no parameters.
        static_cast<void>(ini.Load(file));
    } catch (const RinnovoError&) {
        view.ShowError("Error reading params for alias \"" + alias + "\" from file \"" + file + "\"");
        throw;
    }
    std::string connectionString = ini.Value(alias, "Database").value_or("");
    if (connectionString.empty())
        connectionString = ini.Value(alias, "SERVER NAME").value_or("");
    if (connectionString.empty()) {
        params.database = alias;
        // A string, not the one-letter literal: gcc 12 warns falsely of overlapping copies there.
        params.sqlDialect = std::string("1");
    } else {
        params.database = connectionString;
        // An empty dialect would leave the connection without one: it counts as absent.
        std::string dialect = ini.Value(alias, "SQLDIALECT").value_or("");
        params.sqlDialect = dialect.empty() ? "1" : dialect;
    }
    ConnectionStringParts parts = SplitConnectionString(connectionString);
    return {true, parts.server, parts.port, parts.path};
}

AliasLookup ApplyAliasToConnection(const AliasFolders& folders, ViewPort& view, ConnectionParams& connection,
                                   const std::string& alias) {
    ConnectionParams copy = connection;
    AliasLookup lookup = ReadAliasParams(folders, view, copy, alias);
    if (lookup.found)
        connection = copy;
    return lookup;
}
