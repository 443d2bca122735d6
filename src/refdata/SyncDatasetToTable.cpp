/*
 * Makes a database table follow an in-memory source table, row by row and matched on key fields.
 * SyncDatasetToTable checks the names, then a Synchroniser optionally empties the target,
 * optionally deletes rows whose key the source lacks, and finally walks the source to insert or
 * update. Statements are built once per phase and bound again for each row they run for. Hooks may
 * drop a row or stop the run, and the shared counters record the outcomes. All statements run in
 * the connection's active transaction, which the caller must have started and must commit.
 */
#include "refdata/InMemDatasetUtils.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "refdata/SyncComparison.h"
#include "refdata/SyncStatements.h"

#include <algorithm>
#include <optional>

namespace {

using platform::firebird::Attachment;
using platform::firebird::Field;
using platform::firebird::FieldKind;
using platform::firebird::ParamStyle;
using platform::firebird::ParamValue;
using platform::firebird::ResultSet;
using platform::firebird::Statement;
using platform::firebird::Transaction;

bool IsLargeObjectType(TFieldType type) {
    return IsMemoType(type) || type == TFieldType::ftBlob || type == TFieldType::ftGraphic;
}

// The type a parameter is given from its source field before a phase runs.
TFieldType ParameterType(TFieldType fieldType) {
    if (fieldType == TFieldType::ftDateTime)
        return TFieldType::ftTimeStamp;
    if (fieldType == TFieldType::ftFMTBcd)
        return TFieldType::ftFloat;
    return fieldType;
}

// A generated statement, the source field of each of its parameters and the parameter's data
// type, for the failure report.
struct SyncStatement {
    SyncStatement(Attachment& attachment, std::vector<std::string> lines, TNRAMTable& source)
        : statement(attachment, std::move(lines), ParamStyle::Named) {
        for (const std::string& name : statement.ParamNames()) {
            TField& field = source.FieldByName(name);
            fields.push_back(field.Index());
            types.push_back(ParameterType(field.DataType()));
        }
    }
    Statement statement;
    // `fields` and `types` run parallel to the statement's ParamNames: entry i of each belongs to
    // parameter i.
    std::vector<int> fields;
    std::vector<TFieldType> types;
};

// The place of a column in the rows; a column that is not there raises FieldByName's error.
size_t ColumnIndex(const ResultSet& rows, const std::string& name) {
    int index = rows.FindField(name);
    if (index < 0)
        rows.FieldByName(name);
    return static_cast<size_t>(index);
}

// Asked after each hook that can set an action. It counts the row as ignored or skipped and
// returns true when the caller must leave that row; saProceed changes no counter.
bool Dropped(TSyncAction action, SyncCounters& counters) {
    if (action == TSyncAction::saIgnore)
        ++counters.IgnoredCount;
    else if (action == TSyncAction::saSkip)
        ++counters.SkippedCount;
    return action != TSyncAction::saProceed;
}

// A stored value as the parameter of the delete statement carries it.
void BindStored(ParamValue& parameter, const Field& stored) {
    if (stored.IsNull()) {
        parameter.SetNull();
        return;
    }
    // Booleans travel as integers and the three date and time kinds as one date-time value. Kinds
    // not named here, text among them, go as text.
    switch (stored.Kind()) {
    case FieldKind::Integer:
    case FieldKind::Boolean:
        parameter.SetInteger(stored.AsInt64());
        break;
    case FieldKind::Numeric:
    case FieldKind::Float:
        parameter.SetFloat(stored.AsDouble());
        break;
    case FieldKind::DateTime:
    case FieldKind::Date:
    case FieldKind::Time:
        parameter.SetDateTime(stored.AsDateTime());
        break;
    case FieldKind::Blob:
        parameter.SetBytes(stored.AsBytes());
        break;
    default:
        parameter.SetText(stored.AsText());
        break;
    }
}

// A stored key as the source's keyed search takes it.
FieldValue StoredValue(const Field& stored) {
    if (stored.IsNull())
        return std::monostate();
    // The kind returned matters as much as the value, because a FieldValue holding an integer
    // never equals one holding a double. Dates and times therefore come as double, the form in
    // which the source keeps its own (BindSource reads them with std::get<double>).
    switch (stored.Kind()) {
    case FieldKind::Integer:
        return stored.AsInt64();
    case FieldKind::Numeric:
    case FieldKind::Float:
    case FieldKind::DateTime:
    case FieldKind::Date:
    case FieldKind::Time:
        return stored.AsDouble();
    case FieldKind::Boolean:
        return stored.AsInt64() != 0;
    case FieldKind::Blob:
        return stored.AsBytes();
    default:
        return stored.AsText();
    }
}

// A source field's value into a parameter; `stored` is the target's current row when the
// statement is an update, so that a stored text longer than the source's width is kept.
void BindSource(ParamValue& parameter, TFieldType& parameterType, const TFieldDef& def,
                const FieldValue& value, const Field* stored) {
    using enum TFieldType;
    TFieldType type = def.dataType;
    // A null leaves `parameterType` as it was, so a report still shows the type set when the
    // statement was built or last bound.
    if (IsNull(value)) {
        parameter.SetNull();
        return;
    }
    // Memos and binary objects both sit in a std::string; the field type alone tells whether the
    // parameter is text or bytes. A value of another kind makes std::get throw, and BindAll adds
    // the field's name to that error.
    if (IsLargeObjectType(type)) {
        if (IsMemoType(type))
            parameter.SetText(std::get<std::string>(value));
        else
            parameter.SetBytes(std::get<std::string>(value));
        parameterType = type;
        return;
    }
    switch (type) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        parameter.SetDateTime(std::get<double>(value));
        parameterType = ParameterType(type);
        return;
    case ftFMTBcd:
        parameter.SetFloat(std::get<double>(value));
        parameterType = ftFloat;
        return;
    default:
        break;
    }
    // Keeps an update made for another column from cutting this one. With a source width of 4,
    // "ROMA" against a stored "ROMANO" binds "ROMANO" again; against "MILANO" the first four
    // characters differ and "ROMA" is written.
    if (stored && type == ftString && def.size > 0 && static_cast<unsigned>(def.size) < stored->Size()) {
        std::string storedText = StoredText(*stored);
        if (FirstCharacters(storedText, def.size) == std::get<std::string>(value)) {
            parameter.SetText(storedText);
            parameterType = ftString;
            return;
        }
    }
    // What is left is bound by the kind the value really holds, not by the declared type; only a
    // string needs the type, to tell bytes from text.
    if (const auto* flag = std::get_if<bool>(&value))
        parameter.SetInteger(*flag ? 1 : 0);
    else if (const auto* integer = std::get_if<std::int64_t>(&value))
        parameter.SetInteger(*integer);
    else if (const auto* number = std::get_if<double>(&value))
        parameter.SetFloat(*number);
    else if (IsBinaryType(type))
        parameter.SetBytes(std::get<std::string>(value));
    else
        parameter.SetText(std::get<std::string>(value));
    parameterType = type;
}

// Every parameter of the statement from the source field of the same name in the current row;
// `storedRow` is the target's current row for an update.
void BindAll(SyncStatement& chosen, TNRAMTable& source, const ResultSet* storedRow = nullptr) {
    const std::vector<std::string>& names = chosen.statement.ParamNames();
    // All parameters are cleared before the first is bound, so no value of an earlier row can
    // remain if binding stops halfway.
    for (size_t i = 0; i < names.size(); ++i)
        chosen.statement.ParamAt(i).Clear();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const TFieldDef& def = source.FieldDefs()[static_cast<size_t>(chosen.fields[i])];
        try {
            // RecNo counts from 1 and RecordValues from 0: the first record has RecNo 1 and is
            // read at position 0.
            const FieldValue& value =
                source.RecordValues(source.RecNo() - 1)[static_cast<size_t>(chosen.fields[i])];
            // Stays empty for an insert or a lookup, and for a parameter whose column the stored
            // row does not have; BindSource then has no stored text to keep. The test with
            // FindField avoids the error FieldByName would raise.
            std::optional<Field> storedField;
            if (storedRow && storedRow->FindField(name) >= 0)
                storedField = storedRow->FieldByName(name);
            BindSource(chosen.statement.ParamAt(i), chosen.types[i], def, value,
                       storedField ? &*storedField : nullptr);
        } catch (const std::exception& error) {
            // The type is read from `chosen.types`, which BindSource changes as it goes, so the
            // message shows the type as it stood when the binding failed.
            throw RinnovoError("AssignValue: " + std::string(error.what()) + " paramname=" + name +
                               " fldFrom.datatype=" + FieldTypeName(def.dataType) +
                               " P.datatype=" + FieldTypeName(chosen.types[i]));
        }
    }
}

std::string ParameterText(const ParamValue& parameter, const RegionalFormats& formats) {
    switch (parameter.GetKind()) {
    case ParamValue::Kind::Integer:
        return std::to_string(parameter.Integer());
    case ParamValue::Kind::Float:
        return ValueText(parameter.Number());
    case ParamValue::Kind::DateTime:
        return formats.DateTimeText(parameter.Number());
    case ParamValue::Kind::Bytes:
        // Only the length of binary data is shown, which keeps the report readable.
        return "(" + std::to_string(parameter.Data().size()) + " byte)";
    default:
        return parameter.Data();
    }
}

// Builds the text for a refused statement: the server's error, the SQL, one line per parameter as
// name=value [type], a blank line, then the fields of the current source record. The source must
// still stand on the row that failed.
std::string FailureReport(const std::string& errorText, SyncStatement& chosen, TNRAMTable& source) {
    std::vector<std::string> lines = {errorText};
    for (const std::string& line : chosen.statement.Lines())
        lines.push_back(line);
    const std::vector<std::string>& names = chosen.statement.ParamNames();
    for (size_t i = 0; i < names.size(); ++i) {
        const ParamValue& parameter = chosen.statement.Param(names[i]);
        std::string line = names[i];
        // Nulls and empty strings are written out in words, because both would otherwise look like
        // a bare "name=". An unbound parameter also reads as NULL and gets its own mark after the
        // type.
        if (!parameter.IsBound() || parameter.IsNull())
            line += "=NULL";
        else if (chosen.types[i] == TFieldType::ftString && parameter.Data().empty())
            line += "=<emptystring>";
        else
            line += "=" + ParameterText(parameter, source.Formats());
        line += " [" + FieldTypeName(chosen.types[i]) + "]";
        if (!parameter.IsBound())
            line += " --- not bounded";
        lines.push_back(line);
    }
    lines.push_back("");
    lines.push_back("Current record values:");
    for (int f = 0; f < source.FieldCount(); ++f) {
        TField& field = source.Fields(f);
        std::string line = field.FieldName() + "=";
        // A field that cannot be turned into text gets a placeholder with its error, so that one
        // bad value does not cost the rest of the report.
        try {
            line += field.IsNull()                        ? "NULL"
                    : IsLargeObjectType(field.DataType()) ? "(memo)"
                                                          : field.AsString();
        } catch (const std::exception& error) {
            line += "[???] - <" + std::string(error.what()) + ">";
        }
        lines.push_back(line);
    }
    std::string report;
    for (size_t i = 0; i < lines.size(); ++i)
        report += (i > 0 ? "\r\n" : "") + lines[i];
    return report;
}

// Closes the source when the insert/update phase ends, however it ends.
class SourceCloser {
public:
    SourceCloser(TNRAMTable& source, bool close) : m_source(source), m_close(close) {}
    ~SourceCloser() {
        if (m_close)
            m_source.Close();
    }
    SourceCloser(const SourceCloser&) = delete;
    SourceCloser& operator=(const SourceCloser&) = delete;

private:
    TNRAMTable& m_source;
    bool m_close;
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

// Keeps the order of `names` and drops whatever appears in either list: A, B, C without {B} and {}
// gives A, C. The insert leaves out the excluded fields, the update the keys as well, since those
// select its row.
std::vector<std::string> Without(const std::vector<std::string>& names, const std::vector<std::string>& left,
                                 const std::vector<std::string>& right) {
    std::vector<std::string> kept;
    for (const std::string& name : names)
        if (!Contains(left, name) && !Contains(right, name))
            kept.push_back(name);
    return kept;
}

// SQL has no parameters for column names; they become part of the statement text, so a name that
// is not a plain identifier stops the synchronisation.
void CheckIdentifier(const std::string& name, const TNRAMTable& source) {
    if (!IsPlainSqlIdentifier(name))
        throw RinnovoError("Il nome di campo \"" + name + "\" di " + source.Name() +
                           " non è un identificatore SQL semplice: aggiornamento della tabella annullato");
}

// Holds references to the caller's lists, counters and arguments, so it must not outlive them;
// SyncDatasetToTable uses it as a temporary within one expression.
class Synchroniser {
public:
    Synchroniser(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source,
                 const std::string& tableName, SyncOptions options, const std::vector<std::string>& keys,
                 const std::vector<std::string>& excluded, SyncCounters& counters,
                 const SyncArguments& arguments)
        : m_attachment(connection.Current()), m_transaction(connection.ActiveTransaction()), m_view(view),
          m_source(source), m_tableName(tableName), m_options(options), m_keys(keys), m_excluded(excluded),
          m_counters(counters), m_arguments(arguments), m_hooks(arguments.hooks) {
        // The names are joined the way Locate is given them: keys A and B become "A;B". The values
        // passed with them must follow the same order.
        for (const std::string& key : keys)
            m_keyText += (m_keyText.empty() ? "" : ";") + key;
    }

    void Run() {
        if (m_options.Has(SyncOption::EmptyTarget))
            Statement(m_attachment, {"DELETE FROM " + m_tableName}).Execute(m_transaction);
        // Deleting comes first, so the walk over the target meets only rows that were there before
        // this run's inserts. A stop asked for by a hook during the deletes also cancels the
        // insert and update phase.
        bool aborted = m_options.Has(SyncOption::DeleteMissing) && DeletePhase();
        if (!aborted && m_source.RecordCount() > 0)
            InsertUpdatePhase();
    }

private:
    int CountTargetRows() {
        Statement count(m_attachment, {"SELECT COUNT(*) FROM " + m_tableName});
        ResultSet result = count.Open(m_transaction);
        return result.Fields(0).AsInt32();
    }

    // True when a hook asked to stop.
    bool DeletePhase() {
        // The delete's parameters are the key fields. Building it as a SyncStatement checks them
        // against the source, though their values later come from the target row.
        SyncStatement remove(m_attachment, DeleteLines(m_tableName, m_keys), m_source);
        // The count costs a query of its own and is used only for the progress display, so it runs
        // only when that hook is set.
        int targetRows = m_hooks.OnSyncProgress ? CountTargetRows() : 0;
        Statement listing(m_attachment, {"SELECT * FROM " + m_tableName});
        ResultSet rows = listing.Open(m_transaction);
        // The key columns' places, found on the first row (a table without one of them fails there).
        std::vector<size_t> keyColumns;
        int rowNumber = 0;
        for (; !rows.Eof(); rows.Next()) {
            ++rowNumber;
            TSyncAction action = TSyncAction::saProceed;
            // The total passed on is never below the current position: after a count of 10, row 11
            // is reported as 11 of 11. The last argument is 0 in this phase and 1 in the insert
            // and update phase.
            if (m_hooks.OnSyncProgress)
                m_hooks.OnSyncProgress(&rows, rowNumber, std::max(rowNumber, targetRows), m_tableName, action,
                                       0);
            if (Dropped(action, m_counters))
                continue;
            if (keyColumns.empty())
                for (const std::string& key : m_keys)
                    keyColumns.push_back(ColumnIndex(rows, key));
            std::vector<FieldValue> keyValues;
            keyValues.reserve(keyColumns.size());
            for (size_t column : keyColumns)
                keyValues.push_back(StoredValue(rows.Fields(column)));
            // A source record with this key exists, so the row stays; whether its other fields
            // differ is left to the next phase. With an empty source no key is found and each row
            // is a candidate for deletion.
            if (m_source.Locate(m_keyText, keyValues))
                continue;
            action = TSyncAction::saProceed;
            if (m_hooks.OnBeforeStatement)
                m_hooks.OnBeforeStatement(TStatementKind::skDelete, nullptr, &rows, m_tableName, action);
            if (Dropped(action, m_counters))
                continue;
            ++m_counters.DeletedCount;
            // Bound from the target's current row, so the delete uses the key exactly as it is
            // stored.
            for (const std::string& name : remove.statement.ParamNames())
                BindStored(remove.statement.Param(name), rows.FieldByName(name));
            remove.statement.Execute(m_transaction);
            bool abort = false;
            if (m_hooks.OnAfterStatement)
                m_hooks.OnAfterStatement(TStatementKind::skDelete, &rows, &remove.statement, m_tableName,
                                         m_counters, abort);
            // The stop takes effect after the row has been deleted; that delete remains part of
            // the transaction.
            if (abort)
                return true;
        }
        rows.Close();
        return false;
    }

    std::vector<std::string> FieldList() {
        std::vector<std::string> names;
        if (m_arguments.UseTargetFieldList) {
            // Opened only for its column names; no row is fetched from the result here.
            Statement listing(m_attachment, {"SELECT * FROM " + m_tableName});
            ResultSet columns = listing.Open(m_transaction);
            for (size_t i = 0; i < columns.FieldCount(); ++i)
                names.push_back(columns.Fields(i).Name());
        } else {
            for (const TFieldDef& def : m_source.FieldDefs())
                names.push_back(def.name);
        }
        // Names taken from the target have not been checked yet, unlike the source's own. Each
        // must also be a source field, because the insert and update read their parameter values
        // from there.
        for (const std::string& name : names) {
            CheckIdentifier(name, m_source);
            if (!m_source.FindField(name))
                throw RinnovoError("La colonna " + name + " di " + m_tableName + " non è un campo di " +
                                   m_source.Name());
        }
        return names;
    }

    // The first field whose stored value differs, as the difference text; empty when none does.
    std::optional<std::string> FirstDifference(const std::vector<std::string>& fieldList,
                                               const ResultSet& stored) {
        // Columns missing from the stored row cannot be compared and are passed over. The search
        // ends at the first difference, for instance NOME: "ROMA"<>"MILANO", because one is enough
        // to justify an update.
        for (const std::string& name : fieldList) {
            int index = stored.FindField(name);
            if (index < 0)
                continue;
            TField& field = m_source.FieldByName(name);
            Field target = stored.Fields(static_cast<size_t>(index));
            bool same = false;
            try {
                same = SameFieldValue(field, target);
            } catch (const std::exception& error) {
                throw RinnovoError("VarCompareValue: " + std::string(error.what()) + " fieldname=" + name +
                                   " [" + FieldTypeName(field.DataType()) + "]");
            }
            if (!same)
                return name + ": \"" + field.AsString() + "\"<>\"" + StoredText(target) + "\"";
        }
        return std::nullopt;
    }

    // The view shows the server's message first. The full report is then either raised, ending the
    // run, or shown, after which the synchronisation goes on with the next row.
    void RunChosen(SyncStatement& chosen) {
        try {
            chosen.statement.Execute(m_transaction);
        } catch (const std::exception& error) {
            m_view.ShowError(error.what());
            std::string report = FailureReport(error.what(), chosen, m_source);
            if (m_arguments.RaiseOnError)
                throw RinnovoError(report);
            m_view.ShowMessage(report);
        }
    }

    void InsertUpdatePhase() {
        // Declared first and so destroyed last: the source closes after the statements and the
        // open result are gone, on a normal end, a hook's stop or an exception.
        SourceCloser closer(m_source, m_arguments.CloseSourceAtEnd);
        std::vector<std::string> fieldList = FieldList();
        SyncStatement insert(m_attachment, InsertLines(m_tableName, Without(fieldList, m_excluded, {})),
                             m_source);
        SyncStatement update(
            m_attachment, UpdateLines(m_tableName, Without(fieldList, m_keys, m_excluded), m_keys), m_source);
        SyncStatement lookup(m_attachment, LookupLines(m_tableName, m_keys), m_source);
        // Declared after `lookup`, so an open result is destroyed before the statement it came
        // from.
        std::optional<ResultSet> found;
        TStatementKind lastKind = TStatementKind::skLookup;
        int rowNumber = 0;
        m_source.First();
        while (!m_source.Eof()) {
            ++rowNumber;
            if (ProcessRow(rowNumber, fieldList, insert, update, lookup, found, lastKind))
                return;
            try {
                m_source.Next();
            } catch (const std::exception& error) {
                throw RinnovoError("dsfrom.Next: <" + std::string(error.what()) + ">");
            }
        }
    }

    // One source row; true when a hook asked to stop.
    bool ProcessRow(int rowNumber, const std::vector<std::string>& fieldList, SyncStatement& insert,
                    SyncStatement& update, SyncStatement& lookup, std::optional<ResultSet>& found,
                    TStatementKind& lastKind) {
        // After the target was emptied no lookup runs and each row goes to the insert, even two
        // rows with the same key. Without emptying, the second of them finds the row the first one
        // inserted in this transaction and is compared with it.
        const bool emptied = m_options.Has(SyncOption::EmptyTarget);
        TSyncAction action = TSyncAction::saProceed;
        if (m_hooks.OnSyncProgress)
            m_hooks.OnSyncProgress(&m_source, rowNumber, std::max(rowNumber, m_source.RecordCount()),
                                   m_tableName, action, 1);
        if (Dropped(action, m_counters))
            return false;
        // The previous row's result is released before its statement is bound and opened again.
        found.reset();
        // Into a lookup that does not run (the target was emptied) the values go only for the
        // hooks that are shown it.
        if (!emptied || m_hooks.OnBeforeStatement || m_hooks.OnAfterStatement)
            BindAll(lookup, m_source);
        action = TSyncAction::saProceed;
        if (m_hooks.OnBeforeStatement)
            m_hooks.OnBeforeStatement(TStatementKind::skLookup, &m_source, &lookup.statement, m_tableName,
                                      action);
        if (Dropped(action, m_counters))
            return false;
        if (!emptied)
            found.emplace(lookup.statement.Open(m_transaction));

        SyncStatement* chosen = nullptr;
        TStatementKind kind = TStatementKind::skInsert;
        // An emptied target always inserts, whatever InsertNew says. Otherwise a missing row is
        // inserted only with InsertNew and a found one compared only with UpdateChanged; failing
        // that, the row counts as skipped. A found row without differences moves no counter and
        // leaves `chosen` null.
        if (emptied || (found->Eof() && m_options.Has(SyncOption::InsertNew))) {
            ++m_counters.InsertedCount;
            chosen = &insert;
        } else if (found->Eof() || !m_options.Has(SyncOption::UpdateChanged)) {
            ++m_counters.SkippedCount;
        } else if (std::optional<std::string> difference = FirstDifference(fieldList, *found)) {
            if (m_hooks.OnFieldDifference)
                m_hooks.OnFieldDifference(rowNumber, *difference);
            ++m_counters.UpdatedCount;
            chosen = &update;
            kind = TStatementKind::skUpdate;
        }
        if (chosen) {
            // Kept across rows: if row 1 is inserted and row 2 needs nothing, the hook after row 2
            // still receives skInsert. Until a first statement is chosen it receives skLookup.
            lastKind = kind;
            // Only an update passes the stored row, which BindSource needs to keep longer stored
            // texts.
            BindAll(*chosen, m_source, chosen == &update ? &*found : nullptr);
            action = TSyncAction::saProceed;
            if (m_hooks.OnBeforeStatement)
                m_hooks.OnBeforeStatement(kind, &m_source, &chosen->statement, m_tableName, action);
            if (Dropped(action, m_counters))
                return false;
            RunChosen(*chosen);
        }
        // The rest serves this hook alone. A row dropped earlier has already returned and does not
        // reach it.
        if (!m_hooks.OnAfterStatement)
            return false;
        found.reset();
        SyncStatementRef shown = &lookup.statement;
        if (!emptied) {
            // The lookup runs again with the key values still bound, so the hook sees the row as
            // it is after the insert or update. For an emptied target the hook gets the bound
            // lookup statement itself, which was not run.
            found.emplace(lookup.statement.Open(m_transaction));
            shown = &*found;
        }
        bool abort = false;
        m_hooks.OnAfterStatement(lastKind, &m_source, shown, m_tableName, m_counters, abort);
        return abort;
    }

    Attachment& m_attachment;
    // Read once at construction; the transaction must stay active until Run returns.
    Transaction* m_transaction;
    ViewPort& m_view;
    TNRAMTable& m_source;
    const std::string& m_tableName;
    SyncOptions m_options;
    const std::vector<std::string>& m_keys;
    const std::vector<std::string>& m_excluded;
    SyncCounters& m_counters;
    const SyncArguments& m_arguments;
    const SyncHooks& m_hooks;
    std::string m_keyText;
};

} // namespace

void SyncDatasetToTable(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source,
                        const std::string& tableName, SyncOptions options, const std::string& keyFields,
                        const std::string& excludeFields, SyncCounters& counters,
                        const SyncArguments& arguments) {
    std::vector<std::string> keys = SplitFieldNames(keyFields);
    std::vector<std::string> excluded = SplitFieldNames(excludeFields);
    // Names from a transfer file go into statements: each must be a plain identifier before any runs.
    for (const TFieldDef& def : source.FieldDefs())
        CheckIdentifier(def.name, source);
    for (const std::string& key : keys) {
        CheckIdentifier(key, source);
        // The lookup takes the key values from the source record, so a key that is not a source
        // field could not be bound.
        if (!source.FindField(key))
            throw RinnovoError("Il campo chiave " + key + " non è un campo di " + source.Name());
    }
    Synchroniser(connection, view, source, tableName, options, keys, excluded, counters, arguments).Run();
}
