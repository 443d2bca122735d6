#pragma once

#include "database/DatabaseConnection.h"
#include "refdata/InMemDatasetUtils.h"
#include "refdata/ReferenceDataContext.h"
#include "refdata/TransferArea.h"

#include <string>
#include <vector>

// The pieces both reference-data refreshes are made of.

// Runs the suite's decompressor on `archiveName` in the program folder, unpacking into the
// program folder: ProgramFolder + "Torchio.EXE" X "<archive>" "<ProgramFolder>". Both files are
// read once and the decompressor runs, and reads, the checked copies at their own paths
// (CheckedFile): the archive held to its line of the signed manifest, the decompressor, which
// comes with the suite, only when the manifest lists it. True when it ended with exit code 0;
// false, the reason logged, when either file cannot be read. Raises RinnovoError naming the file
// when one differs from its line. `programText` receives the program between double quotes, for
// the log.
bool RunDecompressor(const DatabaseContext& context, const std::string& archiveName,
                     std::string& programText);

// Unpacks the optional update's archive of the program folder with the suite's decompressor. An
// archive that did not come with the programs (the server does not publish it) or that does not
// unpack is not a silent success: the reason goes to the log and to the run's error lines, and the
// message tells the operator. True when the archive was unpacked. An archive or a decompressor
// that is not the signed one raises (RunDecompressor).
bool ExpandOptionalArchive(const DatabaseContext& context, const std::string& archiveName,
                           const std::string& what, const std::string& message);

// The program folder with one trailing separator.
std::string ProgramFolderPath(const GlobalState& state);

// Releases the transfer area however a refresh ends; outside debug mode the refresh's transfer
// files go too, also those no table was opened for (no database to refresh, a refresh stopped
// early).
class TransferAreaRelease {
public:
    TransferAreaRelease(TransferArea& area, bool deleteFiles, std::vector<std::string> files)
        : m_area(area), m_deleteFiles(deleteFiles), m_files(std::move(files)) {}
    ~TransferAreaRelease();
    TransferAreaRelease(const TransferAreaRelease&) = delete;
    TransferAreaRelease& operator=(const TransferAreaRelease&) = delete;

private:
    TransferArea& m_area;
    bool m_deleteFiles;
    std::vector<std::string> m_files;
};

// The refresh of one database in one explicit transaction: rolled back unless committed, so a
// refresh that fails leaves the tables as they were.
class RefreshTransaction {
public:
    // Raises when the connection is not open.
    explicit RefreshTransaction(DatabaseConnection& connection);
    ~RefreshTransaction();
    RefreshTransaction(const RefreshTransaction&) = delete;
    RefreshTransaction& operator=(const RefreshTransaction&) = delete;

    // Runs one statement text inside the transaction.
    void Execute(const std::string& sql);
    void Commit();

private:
    DatabaseConnection& m_connection;
};

// Loads the transfer table `name` from `fileName` and makes `tableName` hold its rows. A file
// that does not load raises "Could not find table " + fileName (why it did not load, when it
// exists, is logged first). The counters are logged in debug mode as "DEBUG: <name>: Upd=...".
void RefreshTable(const ReferenceDataContext& context, TransferArea& area, const std::string& name,
                  const std::string& fileName, const std::string& tableName, SyncOptions options,
                  const std::string& keyFields, bool logRowCount = false);
