/*
 * Checks the server of the databases being read and collects their live connections into one users
 * list, then shows that list until it is empty or the operator ignores it or stops the update. A
 * connection is packed as comma text when queried and unpacked into a LoggedOnUser for the dialog
 * and the close requests, so both ends must agree on the column names. The database connection is
 * shared: a users query reopens it on the alias it is given.
 */
#include "database/Readiness.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "database/NotesReadiness.h"
#include "platform/firebird/ResultSet.h"
#include "platform/firebird/Statement.h"

namespace {

// Each name both finds the field in the query's result and labels it in the row, where
// LoggedOnUsersOf looks it up again; a change here has to be made in the SELECT and there too.
const char* const kUserColumns[] = {"SYUL_ATTACHMENT_ID", "SYSU_PK",           "SYSU_DES",
                                    "SYUL_APPLICATION",   "SYUL_COMPUTERNAME", "SYUL_TIMESTAMP"};

// The server is recent enough from on-disk structure 11.2 (Firebird 2.5) on; a query that fails
// (no monitoring tables) means a server older still.
bool ServerRecentEnough(DatabaseConnection& connection) {
    try {
        platform::firebird::Statement query(connection.Current(),
                                            {"select MON$ODS_MAJOR, MON$ODS_MINOR from MON$DATABASE"});
        platform::firebird::ResultSet row = query.Open();
        if (row.Eof())
            return false;
        return OdsRecentEnough(row.Fields(0).AsInt32(), row.Fields(1).AsInt32());
    } catch (const std::exception&) {
        return false;
    }
}

// A field as the users list holds it: a date and time in the computer's formats, as the
// dialog shows it, anything else as its text.
std::string UserFieldText(const platform::firebird::Field& field, const RegionalFormats& formats) {
    // A null date has no value to format, so it takes the text path with the other kinds.
    if (field.Kind() != platform::firebird::FieldKind::DateTime || field.IsNull())
        return field.AsText();
    return formats.DateTimeText(field.AsDateTime());
}

// Every alias still to update, from the last to the first.
void QueryAllLoggedOnUsers(const DatabaseContext& context, NameValueList& users) {
    const std::vector<std::string>& aliases = context.wizardState.UpdateAliases;
    // The index is tested before it is decremented: three aliases give 2, 1, 0, and an empty list
    // gives no turn, although size_t cannot go below zero.
    for (size_t i = aliases.size(); i-- > 0;)
        QueryLoggedOnUsers(context, aliases[i], users);
}

} // namespace

std::string LoggedOnUserKey(const std::string& alias, const std::string& attachmentId) {
    // A list name ends at its first "=", so one in the alias is written another way; the alias
    // itself stays whole in the row.
    std::string key;
    // "%" is escaped as well, so that two aliases cannot share a key: "A=" gives "A%3D", while an
    // alias really named "A%3D" gives "A%253D".
    for (char c : alias)
        key += c == '=' ? std::string("%3D") : c == '%' ? std::string("%25") : std::string(1, c);
    return key + "/" + attachmentId;
}

bool OdsRecentEnough(int32_t major, int32_t minor) {
    // The minor number counts only within major 11: 11.2 and 12.0 pass, 11.1 and 10.5 do not.
    return major > 11 || (major == 11 && minor >= 2);
}

uint16_t CloseRequestPort(const std::string& application, const CloseRequestPorts& ports) {
    // The whole text is compared, so a program given with its folder gets 0.
    std::string program = UpperCase(application);
    if (program == "VELMAR.EXE")
        return ports.velmar;
    if (program == "VELMARAGENT.EXE")
        return ports.velmarAgent;
    return 0;
}

void QueryLoggedOnUsers(const DatabaseContext& context, const std::string& alias, NameValueList& users) {
    UpdateLog& log = context.log;
    const bool debug = context.state.DebugMode;
    // A database that cannot be opened adds nothing to the list and does not stop the caller.
    if (!OpenDatabase(context, alias)) {
        log.LogMessage("Impossibile collegarsi al db \"" + alias +
                       "\" per la verifica degli utenti collegati");
        return;
    }
    bool found = false;
    try {
        // The join with MON$ATTACHMENTS keeps only logged users whose connection still exists; a
        // row left behind by a program that ended without removing it is not listed.
        platform::firebird::Statement query(
            context.dbVelmar.Current(),
            {"SELECT",
             "  SYUL_ATTACHMENT_ID, SYSU_PK, SYSU_DES, SYUL_APPLICATION, SYUL_COMPUTERNAME, SYUL_TIMESTAMP",
             "FROM", "  SYUL_USERS_LOGGED",
             "    JOIN MON$ATTACHMENTS ON MON$ATTACHMENT_ID = SYUL_ATTACHMENT_ID",
             "    JOIN SYSU_UTENTI     ON SYSU_ID = SYUL_SYSU_ID", "ORDER BY", "  Upper(SYSU_DES)"});
        for (platform::firebird::ResultSet rows = query.Open(); !rows.Eof(); rows.Next()) {
            std::vector<std::string> fields = {"DATABASENAME=" + alias};
            for (const char* column : kUserColumns)
                fields.push_back(std::string(column) + "=" +
                                 UserFieldText(rows.FieldByName(column), context.formats));
            users.SetValue(LoggedOnUserKey(alias, rows.FieldByName("SYUL_ATTACHMENT_ID").AsText()),
                           JoinCommaText(fields));
            found = true;
        }
    } catch (const std::exception& error) {
        // Rows added before the failure stay in the list.
        log.LogMessage(debug ? std::string("DEBUG: exception su ricerca utenti collegati: ") + error.what()
                             : std::string(error.what()));
        return;
    }
    if (found && debug)
        log.LogMessage("DEBUG: DB con utenti collegati=" + JoinCommaText(users.Lines()));
}

std::vector<LoggedOnUser> LoggedOnUsersOf(const NameValueList& users) {
    std::vector<LoggedOnUser> result;
    for (size_t i = 0; i < users.Count(); ++i) {
        NameValueList row(SplitCommaText(users.ValueAt(i)));
        // Values go in by position, so their order must follow that of LoggedOnUser, not that of
        // the query.
        result.push_back({row.Value("DATABASENAME"), row.Value("SYUL_ATTACHMENT_ID"), row.Value("SYSU_DES"),
                          row.Value("SYSU_PK"), row.Value("SYUL_COMPUTERNAME"), row.Value("SYUL_TIMESTAMP"),
                          row.Value("SYUL_APPLICATION")});
    }
    return result;
}

void SendCloseRequest(const std::vector<LoggedOnUser>& users, const std::string& text,
                      platform::IUdpClient& udp, const CloseRequestPorts& ports) {
    for (const LoggedOnUser& user : users)
        if (uint16_t port = CloseRequestPort(user.Application, ports))
            udp.Send(user.ComputerName, port, text);
}

int32_t RunReadinessPass(const DatabaseContext& database, platform::IUdpClient& udp,
                         const CloseRequestPorts& ports) {
    ViewPort& view = database.view;
    UpdateLog& log = database.log;
    const bool debug = database.state.DebugMode;
    NameValueList users;
    int32_t lowest = ReadEveryDatabase(database, [&](const std::string& alias, int32_t level) {
        // This check uses the connection as the reading pass left it, so it comes before
        // QueryLoggedOnUsers, which closes and reopens it.
        if (!ServerRecentEnough(database.dbVelmar))
            throw RinnovoError(
                "Per aggiornare Velmar alla versione corrente è necessario AGGIORNARE Firebird (il "
                "programma di gestione del database) alla versione 2.5 o superiore. Richiedere un "
                "intervento al supporto tecnico");
        if (debug)
            log.LogMessage("DEBUG: ultima nota sul DB=" + std::to_string(level) +
                           ", verifica utenti collegati");
        QueryLoggedOnUsers(database, alias, users);
    });
    if (debug)
        log.LogMessage("DEBUG: " + std::to_string(users.Count()) + " database con utenti collegati");

    while (users.Count() > 0) {
        // The requests go to the users on display in this turn. Both callbacks hold this list by
        // reference, so it has to outlive the dialog call.
        std::vector<LoggedOnUser> shown = LoggedOnUsersOf(users);
        // The dialog goes on whatever a request met: its failure is only told.
        auto request = [&](const std::string& text) {
            try {
                SendCloseRequest(shown, text, udp, ports);
            } catch (const std::exception& error) {
                log.LogMessage("Richiesta di chiusura agli utenti collegati non inviata: " +
                               std::string(error.what()));
                // Raised again after logging, so that the dialog which asked for the request
                // learns of the failure too.
                throw;
            }
        };
        DialogResult result = view.ShowLoggedOnUsers(
            shown, [&] { request("CLOSE|Aggiornamento di Velmar in corso"); }, [&] { request("KILLALL"); });
        if (result == DialogResult::Abort)
            throw RinnovoError("Aggiornamento interrotto");
        // The update goes on with these users still connected.
        if (result == DialogResult::Ignore)
            break;
        // The query only adds or sets entries, so without clearing first the connections closed
        // meanwhile would stay listed and the loop could not end by itself.
        users.Clear();
        QueryAllLoggedOnUsers(database, users);
    }
    // The level comes from the first reading; the repeated user queries do not change it.
    return lowest;
}
