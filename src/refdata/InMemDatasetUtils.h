#pragma once

#include "common/ViewPort.h"
#include "database/DatabaseConnection.h"
#include "refdata/TNRAMTable.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

// Making one table of the open database agree with an in-memory table of the same columns, by
// statements generated from the table name, the key and excluded fields and the field names,
// prepared once and run once per row with named parameters.

enum class SyncOption { InsertNew = 0, UpdateChanged = 1, DeleteMissing = 2, EmptyTarget = 3 };

class SyncOptions {
public:
    SyncOptions(std::initializer_list<SyncOption> options) {
        for (SyncOption option : options)
            m_bits |= 1u << static_cast<unsigned>(option);
    }
    bool Has(SyncOption option) const { return m_bits & (1u << static_cast<unsigned>(option)); }

private:
    unsigned m_bits = 0;
};

// What one call did; the call only adds, the caller sets them to 0 first.
struct SyncCounters {
    int32_t UpdatedCount = 0;
    int32_t InsertedCount = 0;
    int32_t DeletedCount = 0;
    int32_t SkippedCount = 0;
    int32_t IgnoredCount = 0;
};

enum class TStatementKind { skLookup = 0, skInsert = 1, skUpdate = 2, skDelete = 3 };
// A hook's answer, saProceed before each call: drop the row and count it ignored or skipped.
enum class TSyncAction { saProceed = 0, saIgnore = 1, saSkip = 2 };

// The dataset a phase walks: the target listing in the delete phase, the source after it.
using SyncDataset = std::variant<TNRAMTable*, platform::firebird::ResultSet*>;
// What a statement hook is shown: a statement to run (its parameters may still be changed), or
// the rows of one that ran.
using SyncStatementRef = std::variant<platform::firebird::Statement*, platform::firebird::ResultSet*>;

// Optional hooks that follow or steer each row; any of them may be empty.
struct SyncHooks {
    // First thing for each row; phase 0 is the delete phase, 1 the insert/update phase; total is
    // the larger of the row number and the dataset's row count.
    std::function<void(SyncDataset walked, int rowNumber, int total, const std::string& tableName,
                       TSyncAction& action, int phase)>
        OnSyncProgress;
    // The first differing field of a row: name: "source"<>"target".
    std::function<void(int rowNumber, const std::string& difference)> OnFieldDifference;
    // Before a delete, before the lookup and before the row's insert or update.
    std::function<void(TStatementKind kind, TNRAMTable* source, SyncStatementRef concerned,
                       const std::string& tableName, TSyncAction& action)>
        OnBeforeStatement;
    // After a delete, and after each row that reached the decision (the lookup reopened to show
    // the row as now stored, unless the target was emptied). `abort` true ends the call.
    std::function<void(TStatementKind kind, SyncDataset walked, SyncStatementRef concerned,
                       const std::string& tableName, const SyncCounters& counters, bool& abort)>
        OnAfterStatement;
};

struct SyncArguments {
    SyncHooks hooks;
    // Write the target table's columns instead of the source's fields.
    bool UseTargetFieldList = false;
    // A failed insert or update ends the call with the failure report as its error; otherwise
    // the report is shown and the next row follows.
    bool RaiseOnError = true;
    // Close the source when the insert/update phase ends, however it ends.
    bool CloseSourceAtEnd = false;
};

// Runs every statement on `connection`, inside its explicit transaction when one is active
// (otherwise each statement commits as it runs). Key and excluded field names are separated by
// "," or ";" (and blanks) and compared without regard to case. Every source field name and key
// name must be a plain SQL identifier (letters, digits, "_", "$", a letter first) and every key
// a field of the source: otherwise nothing runs and RinnovoError says which name is wrong. A
// failed insert or update shows the server's error in a message box, then raises or shows
// the report (RaiseOnError); other failures raise with their own text.
void SyncDatasetToTable(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source,
                        const std::string& tableName, SyncOptions options, const std::string& keyFields,
                        const std::string& excludeFields, SyncCounters& counters,
                        const SyncArguments& arguments = {});
