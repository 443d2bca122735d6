/*
 * Refills the province and municipality tables of each listed database from two cache files in the
 * program folder. The transfer area is prepared once and shared by all databases, while each
 * database gets its own transaction around the deletes, both loads and the closing procedure. No
 * error is caught here: a failure ends the loop, later databases are not reached, and those
 * already committed stay updated.
 */
#include "refdata/MunicipalityRefresh.h"

#include "refdata/ReferenceDataRefresh.h"

bool ExpandMunicipalityArchive(const ReferenceDataContext& context) {
    return ExpandOptionalArchive(context.database, "TABCOMUNI.TRZ", "delle tabelle province e comuni",
                                 "Impossibile decomprimere l'aggiornamento delle tabelle comuni e province. "
                                 "Contattare il servizio di assistenza.");
}

void UpdateMunicipalities(const ReferenceDataContext& context, const std::vector<std::string>& aliases) {
    const DatabaseContext& database = context.database;
    const GlobalState& state = database.state;
    std::string folder = ProgramFolderPath(state);
    std::string provinces = folder + "TB06.cache";
    std::string municipalities = folder + "TB05.cache";
    TransferArea area(context.transferFormat);
    area.PrepareTransferArea(state.TempFolder);
    // Declared after the area, so it is destroyed first and still finds the area alive, also when
    // an exception leaves the loop.
    TransferAreaRelease release(area, !state.DebugMode, {provinces, municipalities});
    for (const std::string& alias : aliases) {
        database.dbVelmar.Q_UpdateDB().Close();
        // A failed open has shown its error; the transaction then refuses the closed connection.
        static_cast<void>(OpenDatabase(database, alias));
        database.view.SetLabel("lbOp", "Aggiornamento comuni e province - database " + alias);
        database.view.Pump();
        RefreshTransaction transaction(database.dbVelmar, database.log);
        // Municipalities point at their province: they go first.
        transaction.Execute("DELETE FROM TB05_COMUNI");
        transaction.Execute("DELETE FROM TB06_PROVINCE");
        // The loads run in the reverse order of the deletes, so a province exists before the
        // municipalities that point at it.
        RefreshTable(context, area, "TB06", provinces, "TB06_PROVINCE",
                     {SyncOption::EmptyTarget, SyncOption::InsertNew}, "TB06_PK");
        RefreshTable(context, area, "TB05", municipalities, "TB05_COMUNI",
                     {SyncOption::EmptyTarget, SyncOption::InsertNew}, "TB05_PK");
        transaction.Execute("EXECUTE PROCEDURE PR_TB04_SISTEMA_PROVINCE");
        transaction.Commit();
    }
}
