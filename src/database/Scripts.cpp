#include "database/Scripts.h"

#include "common/RinnovoError.h"
#include "common/Settings.h"
#include "common/TextFiles.h"
#include "database/Levels.h"
#include "database/OtherUpdater.h"
#include "database/ScriptDirectives.h"
#include "database/UpdateLibrary.h"
#include "server/ReleaseVerification.h"
#include "server/SendMail.h"

#include <exception>

namespace {

// Directly before the last level's transaction, committed on its own.
constexpr const char* kCompanyReset = "UPDATE ADIT_ANAGRAFE_DITTA SET ADIT_C = 0 WHERE ADIT_C > 0";

struct Level {
    int32_t number;
    std::string name; // the script's file name without ".SQL"
};

void LogDebug(const DatabaseContext& context, const std::string& text) {
    if (context.state.DebugMode)
        context.log.LogMessage("DEBUG: " + text);
}

// On a failure path: a connection that is gone has discarded the transaction already, and the
// failure being reported matters more than one of the clean-up.
void RollbackQuietly(DatabaseConnection& connection) {
    try {
        if (connection.InTransaction())
            connection.Rollback();
    } catch (const std::exception&) {
    }
}

void CloseQuietly(DatabaseConnection& connection) {
    try {
        connection.Close();
    } catch (const std::exception&) {
    }
}

// Runs the script held in ScriptLines inside the level's transaction.
void RunScript(const DatabaseContext& context, const std::string& alias, const Level& level) {
    std::vector<std::string>& lines = context.wizardState.ScriptLines;
    ViewPort& view = context.view;
    const bool tolerant = TakeTolerantMark(lines);
    view.SetLabel("lbOp", LevelVersionText(level.name, alias));
    if (lines.empty())
        throw RinnovoError("Lo script \"" + level.name + ".SQL\" non contiene istruzioni");
    const std::string& firstLine = lines.front();

    if (IsLibraryLine(firstLine)) {
        LibraryStep step = ParseLibraryLine(firstLine);
        view.SetLabel("lbSQLnote", step.note);
        LogDebug(context, "Esecuzione DLL \"" + step.library + "\" per il database \"" + alias + "\".");
        std::string error = RunUpdateLibrary(context, step.library);
        if (!error.empty()) {
            // Logged for a tolerant script too: its failure is ignored, never reported as success.
            LogDebug(context, "ERRORE IN Esecuzione DLL \"" + step.library + "\": " + error);
            if (!tolerant)
                throw RinnovoError(error);
        } else {
            LogDebug(context, "Esecuzione DLL \"" + step.library + "\" riuscita.");
        }
        return;
    }

    UpdateStatement& statement = context.dbVelmar.Q_UpdateDB();
    statement.SetLines(lines);
    view.SetLabel("lbSQLnote", DisplayedNote(firstLine));
    view.Pump();
    try {
        statement.Execute();
    } catch (const std::exception&) {
        if (!tolerant)
            throw;
    }
}

// A level that failed goes to the errors log's lines and to the back office's errors address.
void ReportToSupport(const DatabaseContext& context, const std::string& errorLine,
                     const std::string& mailBody) {
    WizardState& wizardState = context.wizardState;
    wizardState.ErrorLines.push_back(errorLine);
    const DeploySettings& deploy = wizardState.Deploy;
    BackOfficeIdentity identity =
        MakeBackOfficeIdentity(wizardState.ProductCode, wizardState.ComputerName, deploy.MailDomain);
    // The reply does not matter: the run reports the failure whatever the back office says.
    SendMail(deploy.BackOfficeAddress, identity.productCode, deploy.ErrorsMailAddress, identity.from,
             "Errore durante l'aggiornamento", mailBody);
}

// The failing level is undone, reported in every place support looks at, and raised again.
void ReportScriptFailure(const DatabaseContext& context, const std::string& alias, const Level& level,
                         const std::string& error) {
    DatabaseConnection& connection = context.dbVelmar;
    WizardState& wizardState = context.wizardState;
    RollbackQuietly(connection);
    context.log.LogMessage("Errore <" + error + "> in esecuzione script SQL \"" + level.name +
                           "\" per il database \"" + alias + "\".");
    ReportToSupport(context, "Error executing file " + level.name + " in alias " + alias + ": " + error,
                    "Errore in script \"" + level.name + "\" per il database \"" + alias + "\": " + error);
    context.view.ShowMessage("Errore durante l'aggiornamento del database:\r\n" + error);
    if (context.state.DebugMode)
        wizardState.ErrorLines.insert(wizardState.ErrorLines.end(), wizardState.ScriptLines.begin(),
                                      wizardState.ScriptLines.end());
    CloseQuietly(connection);
}

// One level on an attachment of its own, in its own transaction: script, level row, commit. A
// level may leave state in its session (USER_SESSION context variables, as a migration that
// switches the suite's triggers off sets them); a new attachment keeps it from the next level and
// from the company reset. Firebird 3 has no ALTER SESSION RESET to do that on the same one.
// False when the level row could not be written, with the reason in `failure`.
bool ApplyLevel(const ScriptsContext& context, const std::string& alias, const Level& level, bool last,
                std::string& failure) {
    const DatabaseContext& database = context.database;
    DatabaseConnection& connection = database.dbVelmar;
    UpdateStatement& statement = connection.Q_UpdateDB();

    const std::string path = ScriptsFolder(database.state) + "/" + level.name + ".SQL";
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        std::string text = "ERRORE interno accedendo al file \"" + path + "\"";
        database.log.LogMessage(text);
        database.view.ShowMessage(
            "Errore 02 durante l'aggiornamento del database. Contattare il supporto tecnico");
        throw RinnovoError(text);
    }
    // A script runs only as the signed release published it: the bytes read once are the ones
    // checked and the ones run, however the file changes meanwhile.
    VerifyFetchedBytes(database.wizardState, "/Updates/Velmar/SQL/" + level.name + ".SQL", bytes);
    database.wizardState.ScriptLines = NonEmptyTextLines(bytes);

    statement.Close();
    database.view.Pump();
    if (!OpenDatabase(database, alias)) {
        std::string text = "Impossibile connettersi a \"" + alias + "\"";
        database.log.LogMessage(text);
        database.view.ShowMessage(text);
        throw RinnovoError(text);
    }
    if (last)
        connection.ExecuteDirectly(kCompanyReset);
    connection.StartTransaction();

    try {
        RunScript(database, alias, level);
        LogDebug(database,
                 "Applicato l'aggiornamento \"" + level.name + "\" per il database \"" + alias + "\".");
        database.view.StepProgress("pbarDB");
        database.view.Pump();

        statement.Close();
        statement.SetLines({"INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', " +
                            std::to_string(level.number) + ")"});
        try {
            statement.Execute();
        } catch (const std::exception& error) {
            std::string text = std::string("Errore:\r\n") + error.what() +
                               "\r\nErrore in aggiornamento database \"" + alias + "\"";
            database.log.LogMessage("Errore <" + std::string(error.what()) +
                                    "> nella registrazione del livello " + std::to_string(level.number) +
                                    " per il database \"" + alias + "\".");
            database.view.ShowMessage(text);
            failure = "Errore nella registrazione del livello " + std::to_string(level.number) +
                      " per il database \"" + alias + "\": " + error.what();
            ReportToSupport(database,
                            "Error recording level " + std::to_string(level.number) + " in alias " + alias +
                                ": " + error.what(),
                            failure);
            // Nothing of this level stays.
            RollbackQuietly(connection);
            CloseQuietly(connection);
            return false;
        }
        connection.Commit();
    } catch (const std::exception& error) {
        ReportScriptFailure(database, alias, level, error.what());
        throw;
    }
    // The level is committed: an attachment that does not close cleanly takes nothing of it away.
    CloseQuietly(connection);
    return true;
}

// The database was read by the measuring pass and cannot be read for its scripts: it stays
// behind its programs, and support hears of it as of a level that failed.
void ReportUnreadableDatabase(const DatabaseContext& context, const std::string& alias) {
    const std::string reason =
        "Impossibile determinare gli aggiornamenti richiesti dal database \"" + alias + "\"";
    context.log.LogMessage(reason);
    ReportToSupport(context, "Error reading level in alias " + alias + ": " + reason, reason);
    context.state.Record.Databases.push_back({alias, std::nullopt, std::nullopt, reason});
}

} // namespace

bool ApplyScripts(const ScriptsContext& context, const std::string& alias) {
    const DatabaseContext& database = context.database;
    database.view.StepProgress("pbarDB");
    int32_t level = 0, gap = 0;
    if (!ReadDbLevel(database, context.clock, alias, level, gap)) {
        ReportUnreadableDatabase(database, alias);
        return false;
    }
    std::vector<RunRecord::DatabaseLevels>& record = database.state.Record.Databases;
    const size_t recorded = record.size();
    record.push_back({alias, level, level, {}});
    // Nothing of the database changes while another updater works on it.
    try {
        RefuseOtherUpdater(database, alias);
    } catch (...) {
        CloseQuietly(database.dbVelmar);
        throw;
    }
    database.dbVelmar.Close();
    const int32_t published = database.state.PublishedDbLevel;
    if (level > published) {
        database.log.LogMessage("Il database \"" + alias +
                                "\" è aggiornato ad una versione SUPERIORE a quella disponibile!!!");
        return true;
    }
    if (level == published) {
        database.log.LogMessage("Il database \"" + alias + "\" non ha bisogno di essere aggiornato");
        return true;
    }

    database.log.LogMessage("Aggiornamento del database \"" + alias + "\" (" + std::to_string(level) + "->" +
                            std::to_string(published) + ")");
    bool applied = true;
    try {
        for (int32_t i = level + 1; i <= published && applied; ++i) {
            // The operator's stop is taken between two levels: each one is whole or not there.
            if (database.state.RunStopped) {
                record[recorded].error =
                    "Aggiornamento interrotto dall'operatore prima del livello " + std::to_string(i);
                throw RinnovoError("Aggiornamento interrotto dall'operatore: il database \"" + alias +
                                   "\" è rimasto al livello " + std::to_string(i - 1));
            }
            std::string failure;
            applied = ApplyLevel(context, alias, {i, LevelFileName(i)}, i == published, failure);
            if (applied)
                record[recorded].to = i;
            else
                record[recorded].error = failure;
        }
    } catch (...) {
        CloseQuietly(database.dbVelmar);
        throw;
    }
    database.dbVelmar.Close();
    return applied;
}
