/*
 * Opens the database of an alias on the shared connection, replacing whatever was open. Both
 * public functions go through Open and differ only in where the database is sought. Open applies
 * the alias to the connection's parameters, adjusts the database string and credentials, and
 * attaches. It then compares character sets and attaches a second time if they differ.
 */
#include "database/OpenDatabase.h"

#include "database/AliasParams.h"
#include "database/ConnectionString.h"

#include <exception>

namespace {

// Where the alias's database is opened: as its connection string names it, on another server
// (the server part replaced), or on this computer (its path alone).
enum class Where { AsNamed, OnServer, OnThisComputer };

bool Open(const DatabaseContext& context, const std::string& alias, Where where, const std::string& server) {
    DatabaseConnection& connection = context.dbVelmar;
    ConnectionParams& params = connection.Params();
    const bool debug = context.state.DebugMode;
    // DatabaseConnection::Open does nothing on an open connection, so without this the previous
    // database would stay attached.
    connection.Close();

    AliasLookup lookup = ApplyAliasToConnection(context.folders, context.view, params, alias);
    // An alias that yields no path is itself taken as the path.
    std::string path = lookup.path.empty() ? alias : lookup.path;
    // For AsNamed with a found alias no branch applies, and params.database stays as it is after
    // the lookup.
    if (where == Where::OnServer)
        params.database = JoinConnectionString(server, lookup.port, path);
    else if (where == Where::OnThisComputer)
        params.database = path;
    else if (!lookup.found)
        params.database = alias;

    if (debug)
        context.log.LogMessage("DEBUG: Apertura database \"" + alias + "\"");
    // Set after the alias is applied, so the deployment's credentials are the ones used.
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

    // The database's own character set can be asked for only once attached, hence the check after
    // opening.
    std::string serverCharSet = connection.Current().DefaultCharSet();
    if (debug)
        context.log.LogMessage("DEBUG: Server charset: \"" + serverCharSet + "\"");
    if (serverCharSet != params.serverCharSet) {
        if (debug)
            context.log.LogMessage("DEBUG: Charset connessione (\"" + params.serverCharSet +
                                   "\") diverso da charset del server (\"" + serverCharSet +
                                   "\"), correggo nella connessione");
        // The corrected set needs a fresh attachment, and Open attaches only when the connection
        // is closed.
        connection.Close();
        params.serverCharSet = serverCharSet;
        connection.Open();
        if (debug)
            context.log.LogMessage("DEBUG: Charset corretto, riconnesso al db");
    }
    return true;
}

} // namespace

bool OpenDatabase(const DatabaseContext& context, const std::string& alias,
                  const std::string& serverOverride) {
    // An empty override means no override, not this computer; that case has its own function
    // below.
    return Open(context, alias, serverOverride.empty() ? Where::AsNamed : Where::OnServer, serverOverride);
}

bool OpenDatabaseOnThisComputer(const DatabaseContext& context, const std::string& alias) {
    return Open(context, alias, Where::OnThisComputer, {});
}
