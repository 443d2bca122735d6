#include "refdata/FieldDictionaryRefresh.h"

#include "database/OpenDatabase.h"
#include "refdata/ReferenceDataRefresh.h"

bool ExpandDictionaryArchive(const ReferenceDataContext& context) {
    return ExpandOptionalArchive(context.database, "INDICT.TRZ", "del dizionario della struttura dati",
                                 "Impossibile decomprimere l'aggiornamento del dizionario interno. "
                                 "Contattare il servizio di assistenza.");
}

void UpdateFieldDictionary(const ReferenceDataContext& context, const std::vector<std::string>& servers) {
    const DatabaseContext& database = context.database;
    const GlobalState& state = database.state;
    UpdateLog& log = database.log;
    std::string dictionary = ProgramFolderPath(state) + "SYTC.cache";
    TransferArea area(context.transferFormat);
    area.PrepareTransferArea(state.TempFolder);
    TransferAreaRelease release(area, !state.DebugMode, {dictionary});
    for (const std::string& entry : servers) {
        std::string server = entry == "*" ? std::string() : entry;
        std::string shownName = server.empty() ? database.wizardState.ComputerName : server;
        if (!state.DebugMode && shownName.compare(0, 6, "TEXWS-") == 0) {
            std::string warning = "ATTENZIONE: Nome computer \"TEXWS-*\" riservato, non viene aggiornato il "
                                  "dizionario sul PC \"" +
                                  entry + "\"";
            log.LogMessage(warning);
            database.wizardState.ErrorLines.push_back(warning);
            continue;
        }
        if (state.DebugMode)
            log.LogMessage("DEBUG: Aggiornamento dizionario campi sul computer " + server);
        // This computer's own common-data database is opened as this computer's databases are:
        // asked for by the computer's name it would be sought through the network, at the port
        // the alias names, where this platform's Firebird server need not listen (Debian's
        // listens on localhost only, and LocalDatabasePort may name another port).
        // A failed open has shown its error; the transaction then refuses the closed connection.
        if (server == database.wizardState.ComputerName)
            static_cast<void>(OpenDatabaseOnThisComputer(database, "NOLVOCOMMONDATA"));
        else
            static_cast<void>(OpenDatabase(database, "NOLVOCOMMONDATA", server));
        database.view.SetLabel("lbOp", "Aggiornamento dizionario dati (computer " + shownName + ")");
        database.view.Pump();
        if (state.DebugMode)
            log.LogMessage("DEBUG: Eliminazione dizionario server " + server);
        RefreshTransaction transaction(database.dbVelmar, database.log);
        transaction.Execute("DELETE FROM SYTC_TRADUZIONE_CAMPI");
        try {
            RefreshTable(context, area, "SYTC", dictionary, "SYTC_TRADUZIONE_CAMPI", {SyncOption::InsertNew},
                         "SYTC_IDIOMA,SYTC_FIELDNAME", true);
            transaction.Commit();
        } catch (const std::exception& error) {
            log.LogMessage(std::string("Errore in aggiornamento dizionario campi: ") + error.what());
        }
    }
}
