#include "database/OpenDatabase.h"

#include "database/AliasParams.h"
#include "database/ConnectionString.h"

#include <exception>

bool OpenDatabase(const DatabaseContext& context, const std::string& alias,
                  const std::string& serverOverride) {
    DatabaseConnection& connection = context.dbVelmar;
    ConnectionParams& params = connection.Params();
    const bool debug = context.state.DebugMode;
    connection.Close();

    AliasLookup lookup = ApplyAliasToConnection(context.folders, context.view, params, alias);
    std::string path = lookup.path.empty() ? alias : lookup.path;
    if (!serverOverride.empty())
        params.database = JoinConnectionString(serverOverride, lookup.port, path);
    else if (!lookup.found)
        params.database = alias;

    if (debug)
        context.log.LogMessage("DEBUG: Apertura database \"" + alias + "\"");
    params.userName = context.wizardState.Deploy.DatabaseUser;
    params.password = context.wizardState.Deploy.DatabasePassword;
    const int localPort = context.wizardState.Deploy.LocalDatabasePort;
    params.localServer = localPort > 0 ? "127.0.0.1/" + std::to_string(localPort) : std::string();
    try {
        connection.Open();
    } catch (const std::exception& error) {
        connection.Close();
        std::string text = error.what();
        for (const std::string& line : params.ParameterLines())
            text += "\r\n" + line;
        context.view.ShowMessage(text);
        return false;
    }
    if (debug)
        context.log.LogMessage("DEBUG: Database \"" + alias + "\" aperto");

    std::string serverCharSet = connection.Current().DefaultCharSet();
    if (debug)
        context.log.LogMessage("DEBUG: Server charset: \"" + serverCharSet + "\"");
    if (serverCharSet != params.serverCharSet) {
        if (debug)
            context.log.LogMessage("DEBUG: Charset connessione (\"" + params.serverCharSet +
                                   "\") diverso da charset del server (\"" + serverCharSet +
                                   "\"), correggo nella connessione");
        connection.Close();
        params.serverCharSet = serverCharSet;
        connection.Open();
        if (debug)
            context.log.LogMessage("DEBUG: Charset corretto, riconnesso al db");
    }
    return true;
}
