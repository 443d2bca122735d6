#pragma once

#include "common/RegionalFormats.h"
#include "refdata/FieldDefs.h"
#include "refdata/FieldValue.h"
#include "refdata/RecordKeyIndex.h"
#include "refdata/TField.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Marks one record; stays valid while the record exists, whatever is inserted around it.
struct TBookmark {
    std::uint64_t recordId = 0; // 0 marks no record
    bool operator==(const TBookmark&) const = default;
};

// The general in-memory table: fields with types and sizes, records kept in insertion order, a
// cursor, insert, edit, post and cancel, keyed search and bookmarks. Closing discards the rows
// and keeps the fields. A new record whose fields were never assigned is dropped instead of
// posted. With RowIDfield set, every new record gets an automatic row number there that keeps
// the numbers rising in table order (see NextRowID).
class TNRAMTable {
public:
    explicit TNRAMTable(std::string name = {});
    virtual ~TNRAMTable() = default;
    TNRAMTable(const TNRAMTable&) = delete;
    TNRAMTable& operator=(const TNRAMTable&) = delete;

    // The component name ("T_SYUL"); it begins every error text of the table.
    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    // The formats date and time fields show their values in; this machine's by default.
    const RegionalFormats& Formats() const { return m_formats; }
    void SetFormats(RegionalFormats formats) { m_formats = std::move(formats); }

    // The field list changes only while the table is closed. Names match without regard to case.
    void AddField(TFieldDef def);
    void AddField(std::string name, TFieldType dataType, int size = 0) {
        AddField(TFieldDef{std::move(name), dataType, size});
    }
    void ClearFields();
    const TFieldDefs& FieldDefs() const { return m_defs; }
    int FieldCount() const { return static_cast<int>(m_defs.size()); }
    TField& Fields(int index);
    TField& FieldByName(std::string_view name);
    TField* FindField(std::string_view name);

    // Empty switches numbering off; a name that is no field makes every insert fail.
    const std::string& RowIDfield() const { return m_rowIDfield; }
    void SetRowIDfield(std::string name) { m_rowIDfield = std::move(name); }
    int RowIDinterval() const { return m_rowIDinterval; }
    // 0 or less keeps the current step.
    void SetRowIDinterval(int interval);
    // The number prepared for the record being inserted.
    std::int64_t NextRowID() const { return m_nextRowID; }
    // A field of the record being inserted has been assigned.
    bool InsertTouched() const { return m_insertTouched; }

    bool Active() const { return m_state != TDataSetState::dsInactive; }
    TDataSetState State() const { return m_state; }
    // Opening an open table does nothing; a closed table always opens empty.
    void Open();
    void Close();
    // Replaces fields and records at once and leaves the table open on its first record; the
    // table is unchanged when a definition or a value does not fit. References to the old
    // fields become invalid.
    void Load(TFieldDefs defs, std::vector<TRecordValues> records);

    // Append adds the new record after the last one, Insert before the current one (at the
    // end when the cursor is past the last record). Both, like the moves below, post a
    // pending insert or edit first.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();

    void First();
    void Next();
    // Past the last record; also true for an empty table.
    bool Eof() const;
    int RecordCount() const;
    // 1 for the first record; 0 when there is none.
    int RecNo() const;
    TBookmark GetBookmark() const;
    void GotoBookmark(TBookmark bookmark);
    bool BookmarkValid(TBookmark bookmark) const;
    // Makes current the first record whose key fields (names separated by ";" or ",") equal
    // the values, exactly and with letter case; the values are converted to the fields' types
    // first. False, with the cursor unchanged, when there is none. The first search on a set of
    // key fields indexes the records by them, so that searches after it (one per stored row in
    // the delete phase of a synchronisation) take constant time until a record changes.
    bool Locate(std::string_view keyFields, const std::vector<FieldValue>& keyValues);

    // Posted records by position (from 0), for the grids that show them.
    const TRecordValues& RecordValues(int index) const;
    // A field of the current record, or of the record being inserted or edited.
    FieldValue Value(int fieldIndex) const;
    void SetValue(int fieldIndex, const FieldValue& value);

    // The data-change handler (a grid's refresh) is held back while controls are disabled and
    // called once when the last EnableControls ends a disabled span in which something changed.
    void SetOnDataChange(std::function<void()> handler) { m_onDataChange = std::move(handler); }
    void DisableControls() { ++m_controlsDisabled; }
    void EnableControls();
    bool ControlsDisabled() const { return m_controlsDisabled > 0; }

private:
    struct StoredRecord {
        std::uint64_t id;
        TRecordValues values;
    };

    [[noreturn]] void Fail(const std::string& text) const;
    void CheckActive() const;
    void CheckFieldIndex(int fieldIndex) const;
    // Posts a pending insert or edit.
    void CheckBrowseMode();
    void BeginInsert(bool append);
    void RebuildFields();
    void DataChanged();

    void DataEvent();
    void DoBeforeInsert(bool append);
    void DoAfterInsert();
    void DoAfterPost();
    void DoAfterScroll();
    void ComputeNextRowID(bool append, int rowIDindex);

    std::string m_name;
    RegionalFormats m_formats;
    TFieldDefs m_defs;
    std::vector<std::unique_ptr<TField>> m_fields;

    std::string m_rowIDfield;
    int m_rowIDinterval = 10;
    std::int64_t m_nextRowID = 0;
    bool m_insertTouched = false;

    TDataSetState m_state = TDataSetState::dsInactive;
    std::vector<StoredRecord> m_records;
    std::uint64_t m_lastRecordId = 0;
    int m_current = -1; // the record shown; -1 when there is none
    bool m_eof = true;

    RecordKeyIndex m_keyIndex; // of the last keyed search; dropped by every change of a record

    TRecordValues m_buffer; // the record being inserted or edited
    size_t m_insertAt = 0;
    int m_currentBeforeInsert = -1;
    bool m_eofBeforeInsert = true;

    std::function<void()> m_onDataChange;
    int m_controlsDisabled = 0;
    bool m_changePending = false;
};
