/*
 * Provides the steps a reference-data refresh is put together from: unpacking the archive, opening
 * a transaction, loading a transfer file into a table and cleaning up afterwards.
 * ExpandOptionalArchive comes first and turns a missing or failed archive into a logged, non-fatal
 * result. RefreshTransaction and TransferAreaRelease do their work in destructors, so rollback and
 * file removal also happen when an exception leaves the refresh. RefreshTable neither starts nor
 * commits a transaction; the caller does both around it.
 */
#include "refdata/ReferenceDataRefresh.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "programs/CheckedFile.h"

#include <cstdio>

bool RunDecompressor(const DatabaseContext& context, const std::string& archiveName,
                     std::string& programText) {
    const GlobalState& state = context.state;
    std::string folder = ProgramFolderPath(state);
    std::string program = folder + "Torchio.EXE";
    // Set before anything can fail, so the caller can name the program in its log on a false
    // return too.
    programText = "\"" + program + "\"";
    // The destination exactly as stored, so its closing quote follows the folder's final separator.
    std::string parameters = "X \"" + folder + archiveName + "\" \"" + state.ProgramFolder + "\"";
    // The archive is the release's; the decompressor comes with the suite and is held to the
    // manifest when the release brings it. Each is read once and the decompressor sees the copies
    // that were checked at their own paths.
    std::string error;
    std::unique_ptr<CheckedFile> archive =
        CheckedFile::Make(state, context.wizardState, archiveName, ManifestListing::Required, error);
    // Skipped when the archive failed, so `error` keeps the archive's reason and the single null
    // test below covers both files.
    std::unique_ptr<CheckedFile> decompressor =
        archive
            ? CheckedFile::Make(state, context.wizardState, "Torchio.EXE", ManifestListing::WhenListed, error)
            : nullptr;
    if (!decompressor) {
        context.log.LogMessage(error);
        return false;
    }
    // Both CheckedFile objects live until this call returns, so their views stay valid for the
    // whole run of the decompressor.
    return platform::RunAndWait(program, parameters, {decompressor->View(), archive->View()});
}

bool ExpandOptionalArchive(const DatabaseContext& context, const std::string& archiveName,
                           const std::string& what, const std::string& message) {
    // Both failures only fill in `reason`; the common end reports them alike. An exception from
    // RunDecompressor passes through without that report.
    std::string reason;
    if (!platform::FileExists(ProgramFolderPath(context.state) + archiveName)) {
        reason = "l'archivio \"" + archiveName + "\" non è arrivato dal server degli aggiornamenti";
    } else {
        std::string program;
        if (RunDecompressor(context, archiveName, program))
            return true;
        context.log.LogMessage("Errore in esecuzione comando " + program);
        reason = "l'archivio \"" + archiveName + "\" non è stato decompresso";
    }
    std::string line = "Aggiornamento opzionale " + what + " non eseguito: " + reason;
    context.log.LogMessage(line);
    context.wizardState.ErrorLines.push_back(line);
    context.view.ShowMessage(message);
    return false;
}

std::string ProgramFolderPath(const GlobalState& state) {
    // The separator is added only when missing, so a file name can be appended directly:
    // "/opt/suite" and "/opt/suite/" both give "/opt/suite/".
    std::string folder = state.ProgramFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

TransferAreaRelease::~TransferAreaRelease() {
    // The area is released before the files are removed. The result of each removal is ignored, so
    // a file that is already gone does no harm.
    m_area.ReleaseTransferArea(m_deleteFiles);
    if (m_deleteFiles)
        for (const std::string& file : m_files)
            std::remove(file.c_str());
}

RefreshTransaction::RefreshTransaction(DatabaseConnection& connection) : m_connection(connection) {
    m_connection.StartTransaction();
}

RefreshTransaction::~RefreshTransaction() {
    // After a successful Commit no transaction is active and nothing is left to do. Otherwise the
    // rollback must not let an exception out, as one leaving a destructor ends the program.
    if (!m_connection.InTransaction())
        return;
    try {
        m_connection.Rollback();
    } catch (...) {
        // The transaction ends with the attachment at the latest; nothing was committed.
    }
}

void RefreshTransaction::Execute(const std::string& sql) {
    // Uses the connection's own update statement, so each call replaces the text it held before.
    UpdateStatement& statement = m_connection.Q_UpdateDB();
    statement.SetLines({sql});
    statement.Execute();
}

void RefreshTransaction::Commit() {
    m_connection.Commit();
}

void RefreshTable(const ReferenceDataContext& context, TransferArea& area, const std::string& name,
                  const std::string& fileName, const std::string& tableName, SyncOptions options,
                  const std::string& keyFields, bool logRowCount) {
    const DatabaseContext& database = context.database;
    const bool debug = database.state.DebugMode;
    bool notLoaded = false;
    TNTransferTable& table = area.OpenTransferTable(notLoaded, name, fileName);
    if (notLoaded) {
        std::string reason = area.LoadError(table.Name());
        if (!reason.empty())
            database.log.LogMessage(reason);
        throw RinnovoError("Could not find table " + fileName);
    }
    if (logRowCount && debug)
        database.log.LogMessage("DEBUG: " + name + ": " + std::to_string(table.RecordCount()) +
                                " da inserire");
    SyncCounters counters;
    SyncArguments arguments;
    // A refused statement raises instead of only being shown, which lets the caller's
    // RefreshTransaction roll the whole database back.
    arguments.RaiseOnError = true;
    arguments.CloseSourceAtEnd = true;
    SyncDatasetToTable(database.dbVelmar, database.view, table, tableName, options, keyFields, {}, counters,
                       arguments);
    if (debug)
        database.log.LogMessage("DEBUG: " + name + ": Upd=" + std::to_string(counters.UpdatedCount) +
                                ", New=" + std::to_string(counters.InsertedCount) +
                                ", Del=" + std::to_string(counters.DeletedCount) +
                                " Skp=" + std::to_string(counters.SkippedCount));
}
