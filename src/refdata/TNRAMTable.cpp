/*
 * Keeps a table's records in memory, with a cursor and a buffer for the one record being inserted
 * or edited. Insert, Append and Edit fill the buffer, SetValue writes into it, and Post moves it
 * into the records while Cancel drops it. Moving the cursor posts a pending buffer first. Locate
 * searches through a key index that is built on demand and dropped whenever records change.
 * Notices to the data-change handler can be held back and are then merged into one.
 */
#include "refdata/TNRAMTable.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"

#include <algorithm>

namespace {

// Holds back data-change notices for the span of a computation that walks the records.
class ControlsDisabledScope {
public:
    explicit ControlsDisabledScope(TNRAMTable& table) : m_table(table) { m_table.DisableControls(); }
    // Runs on an exception too, so the count of disabled calls stays balanced.
    ~ControlsDisabledScope() { m_table.EnableControls(); }
    ControlsDisabledScope(const ControlsDisabledScope&) = delete;
    ControlsDisabledScope& operator=(const ControlsDisabledScope&) = delete;

private:
    TNRAMTable& m_table;
};

// Only spaces around a name are trimmed and those inside it stay: "ID; Nome Breve" gives "ID" and
// "Nome Breve". Empty pieces are dropped.
std::vector<std::string> KeyFieldNames(std::string_view keyFields) {
    std::vector<std::string> names;
    size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; an empty text makes one pass and
    // adds nothing.
    while (start <= keyFields.size()) {
        size_t end = keyFields.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = keyFields.size();
        std::string_view name = keyFields.substr(start, end - start);
        size_t first = name.find_first_not_of(' ');
        if (first != std::string_view::npos)
            names.emplace_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
        start = end + 1;
    }
    return names;
}

// Cuts a text to `size` characters (UTF-8 sequences count as one); 0 keeps it whole.
void CutToSize(std::string& text, int size) {
    if (size <= 0)
        return;
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so only the first byte of each
        // character is counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // The cut falls at the start of the first character too many, so no sequence is split:
        // "àbc" with size 2 stops at byte 3 and leaves "àb".
        if (characters++ == size) {
            text.resize(i);
            return;
        }
    }
}

// The value as a field of that definition keeps it.
FieldValue StoredValue(const TFieldDef& def, const FieldValue& value) {
    FieldValue stored = ValueForField(def, value);
    // The cut comes after the conversion, so the limit applies to the text that is kept and not to
    // the value passed in.
    if (auto* text = std::get_if<std::string>(&stored); text && IsSizedText(def.dataType))
        CutToSize(*text, def.size);
    return stored;
}

// A null counts as 0, so a record without a number ranks below the positive ones in
// ComputeNextRowID.
std::int64_t RowNumberOf(const FieldValue& value) {
    FieldValue number = ConvertValue(value, ValueKind::Integer);
    return IsNull(number) ? 0 : std::get<std::int64_t>(number);
}

} // namespace

TNRAMTable::TNRAMTable(std::string name)
    : m_name(std::move(name)), m_formats(RegionalFormats::FromEnvironment()) {}

// Does not return. Callers rely on this: FieldByName, for one, dereferences its pointer right
// after the check.
void TNRAMTable::Fail(const std::string& text) const {
    throw RinnovoError(m_name.empty() ? text : m_name + ": " + text);
}

void TNRAMTable::CheckActive() const {
    if (!Active())
        Fail("tabella non aperta");
}

void TNRAMTable::CheckFieldIndex(int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= FieldCount())
        Fail("campo numero " + std::to_string(fieldIndex) + " inesistente");
}

void TNRAMTable::AddField(TFieldDef def) {
    if (Active())
        Fail("i campi non si possono cambiare con la tabella aperta");
    if (def.name.empty())
        Fail("nome di campo vuoto");
    if (FindField(def.name))
        Fail("campo \"" + def.name + "\" già definito");
    if (!StorageKind(def.dataType))
        Fail("tipo di campo " + FieldTypeName(def.dataType) + " non gestito per il campo \"" + def.name +
             "\"");
    // The definition goes in first, so that FieldCount() - 1 is the new field's index, 2 for a
    // third field.
    m_defs.push_back(std::move(def));
    m_fields.push_back(std::make_unique<TField>(*this, FieldCount() - 1));
}

void TNRAMTable::ClearFields() {
    if (Active())
        Fail("i campi non si possono cambiare con la tabella aperta");
    m_defs.clear();
    m_fields.clear();
}

// Destroys the old TField objects, so pointers and references obtained from Fields, FindField or
// FieldByName must not be used afterwards.
void TNRAMTable::RebuildFields() {
    m_fields.clear();
    for (int i = 0; i < FieldCount(); ++i)
        m_fields.push_back(std::make_unique<TField>(*this, i));
}

TField& TNRAMTable::Fields(int index) {
    CheckFieldIndex(index);
    return *m_fields[static_cast<size_t>(index)];
}

// Gives null for an unknown name, where FieldByName throws.
TField* TNRAMTable::FindField(std::string_view name) {
    for (auto& field : m_fields)
        if (SameText(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField& TNRAMTable::FieldByName(std::string_view name) {
    TField* field = FindField(name);
    if (!field)
        Fail("campo \"" + std::string(name) + "\" non trovato");
    return *field;
}

// Zero and negative steps are ignored and the old one stays, because row numbers can only rise
// with a positive step.
void TNRAMTable::SetRowIDinterval(int interval) {
    if (interval > 0)
        m_rowIDinterval = interval;
}

// Starts with no records, but a table that is already open keeps its records and state.
void TNRAMTable::Open() {
    if (Active())
        return;
    m_records.clear();
    m_keyIndex.Drop();
    // The state is set before the notice, so a handler that reads values finds the table open and
    // does not fail in CheckActive.
    m_state = TDataSetState::dsBrowse;
    m_current = -1;
    m_eof = true;
    DoAfterScroll();
    DataChanged();
}

// A pending insert or edit is discarded, not posted. The field definitions stay, so the table can
// be opened again.
void TNRAMTable::Close() {
    if (!Active())
        return;
    m_state = TDataSetState::dsInactive;
    m_records.clear();
    m_keyIndex.Drop();
    m_buffer.clear();
    m_current = -1;
    m_eof = true;
    m_insertTouched = false;
    DataChanged();
}

// Replaces fields and records together, also on an open table, and drops a pending insert or edit.
// Everything is checked and converted in local lists first, so a bad definition or record leaves
// the old contents as they were.
void TNRAMTable::Load(TFieldDefs defs, std::vector<TRecordValues> records) {
    TFieldDefs checked;
    for (auto& def : defs) {
        if (def.name.empty())
            Fail("nome di campo vuoto");
        if (std::any_of(checked.begin(), checked.end(),
                        [&](const TFieldDef& d) { return SameText(d.name, def.name); }))
            Fail("campo \"" + def.name + "\" già definito");
        if (!StorageKind(def.dataType))
            Fail("tipo di campo " + FieldTypeName(def.dataType) + " non gestito per il campo \"" + def.name +
                 "\"");
        checked.push_back(std::move(def));
    }
    std::vector<StoredRecord> stored;
    stored.reserve(records.size());
    // Ids go on from the last one used, so a bookmark taken before the load does not match a new
    // record by chance.
    std::uint64_t lastId = m_lastRecordId;
    for (size_t r = 0; r < records.size(); ++r) {
        TRecordValues& values = records[r];
        if (values.size() != checked.size())
            Fail("il record " + std::to_string(r + 1) + " ha " + std::to_string(values.size()) +
                 " valori invece di " + std::to_string(checked.size()));
        for (size_t f = 0; f < values.size(); ++f)
            values[f] = StoredValue(checked[f], values[f]);
        stored.push_back(StoredRecord{++lastId, std::move(values)});
    }

    // All checks are done by here. The definitions must be in place before RebuildFields, which
    // makes one field for each of them.
    m_defs = std::move(checked);
    RebuildFields();
    m_records = std::move(stored);
    m_keyIndex.Drop();
    m_lastRecordId = lastId;
    m_buffer.clear();
    m_state = TDataSetState::dsBrowse;
    m_current = m_records.empty() ? -1 : 0;
    m_eof = m_records.empty();
    DoAfterScroll();
    DataChanged();
}

// Leaves the table in browse state. An edit still open is saved, not lost, when the caller moves
// on or starts another insert.
void TNRAMTable::CheckBrowseMode() {
    CheckActive();
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsEdit)
        Post();
}

void TNRAMTable::Append() {
    BeginInsert(true);
}

void TNRAMTable::Insert() {
    BeginInsert(false);
}

void TNRAMTable::BeginInsert(bool append) {
    CheckBrowseMode();
    // Runs while the table is still in browse state, because the row number is worked out from the
    // cursor as it stands before the insert.
    DoBeforeInsert(append);
    m_currentBeforeInsert = m_current;
    m_eofBeforeInsert = m_eof;
    // With five records and the cursor on index 2, Insert takes position 2 and Append position 5.
    // Past the end, Insert appends too. An empty table has m_eof set, so the cast does not meet a
    // cursor of -1.
    m_insertAt = append || m_eof ? m_records.size() : static_cast<size_t>(m_current);
    m_buffer.assign(m_defs.size(), FieldValue());
    m_state = TDataSetState::dsInsert;
    // Needs the sized buffer and the insert state, since it writes the row number through
    // SetValue.
    DoAfterInsert();
    DataChanged();
}

// Calling it during an insert or edit changes nothing and keeps the buffer. The record itself
// stays as it was until Post.
void TNRAMTable::Edit() {
    CheckActive();
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsEdit)
        return;
    if (m_current < 0)
        Fail("nessun record da modificare");
    m_buffer = m_records[static_cast<size_t>(m_current)].values;
    m_state = TDataSetState::dsEdit;
    DataChanged();
}

void TNRAMTable::Post() {
    CheckActive();
    if (m_state == TDataSetState::dsInsert) {
        // An insert in which the caller assigned nothing leaves no record behind, and the cursor
        // goes back to where it was.
        if (!m_insertTouched) {
            Cancel();
            return;
        }
        // Later records move down one position, but ids stay with their records, which is why
        // bookmarks hold ids and not positions.
        m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(m_insertAt),
                         StoredRecord{++m_lastRecordId, std::move(m_buffer)});
        m_current = static_cast<int>(m_insertAt);
        m_eof = false;
    } else if (m_state == TDataSetState::dsEdit) {
        m_records[static_cast<size_t>(m_current)].values = std::move(m_buffer);
    } else {
        return;
    }
    // The index answers with record positions found by field values; an insert shifts the
    // positions and an edit can change the values.
    m_keyIndex.Drop();
    m_buffer.clear();
    m_state = TDataSetState::dsBrowse;
    DoAfterPost();
    DataChanged();
}

// Undoes the buffer and the cursor only. Row numbers that ComputeNextRowID moved up for this
// insert keep their new values.
void TNRAMTable::Cancel() {
    CheckActive();
    if (m_state == TDataSetState::dsInsert) {
        m_current = m_currentBeforeInsert;
        m_eof = m_eofBeforeInsert;
        m_insertTouched = false;
    } else if (m_state != TDataSetState::dsEdit) {
        return;
    }
    m_buffer.clear();
    m_state = TDataSetState::dsBrowse;
    DataChanged();
}

void TNRAMTable::First() {
    CheckBrowseMode();
    m_current = m_records.empty() ? -1 : 0;
    m_eof = m_records.empty();
    DoAfterScroll();
    DataChanged();
}

// Stepping past the last record sets m_eof but leaves the cursor on it, so a loop that runs until
// Eof also handles the last record. With three records, the third Next after First still has RecNo
// 3.
void TNRAMTable::Next() {
    CheckBrowseMode();
    if (m_current >= 0 && static_cast<size_t>(m_current) + 1 < m_records.size())
        ++m_current;
    else
        m_eof = true;
    DoAfterScroll();
    DataChanged();
}

bool TNRAMTable::Eof() const {
    CheckActive();
    return m_eof;
}

int TNRAMTable::RecordCount() const {
    return Active() ? static_cast<int>(m_records.size()) : 0;
}

// Counts from 1, with 0 for no record. During an insert it still tells the record that was current
// before.
int TNRAMTable::RecNo() const {
    CheckActive();
    return m_current + 1;
}

TBookmark TNRAMTable::GetBookmark() const {
    CheckActive();
    return m_current < 0 ? TBookmark{} : TBookmark{m_records[static_cast<size_t>(m_current)].id};
}

bool TNRAMTable::BookmarkValid(TBookmark bookmark) const {
    return bookmark.recordId != 0 &&
           std::any_of(m_records.begin(), m_records.end(),
                       [&](const StoredRecord& r) { return r.id == bookmark.recordId; });
}

void TNRAMTable::GotoBookmark(TBookmark bookmark) {
    // Posting comes before the search because an inserted record can shift the position that is
    // looked up.
    CheckBrowseMode();
    auto found = std::find_if(m_records.begin(), m_records.end(),
                              [&](const StoredRecord& r) { return r.id == bookmark.recordId; });
    if (bookmark.recordId == 0 || found == m_records.end())
        Fail("record non trovato");
    m_current = static_cast<int>(found - m_records.begin());
    m_eof = false;
    DoAfterScroll();
    DataChanged();
}

// Fields and values pair up by position, so "ANNO;MESE" needs two values in that order. When
// nothing matches, the cursor stays where it is and no notice goes out, though a pending insert or
// edit has been posted by then.
bool TNRAMTable::Locate(std::string_view keyFields, const std::vector<FieldValue>& keyValues) {
    CheckBrowseMode();
    std::vector<std::string> names = KeyFieldNames(keyFields);
    if (names.empty() || names.size() != keyValues.size())
        Fail("la ricerca ha " + std::to_string(keyValues.size()) + " valori per " +
             std::to_string(names.size()) + " campi chiave");
    std::vector<int> indexes;
    std::vector<FieldValue> wanted;
    for (size_t k = 0; k < names.size(); ++k) {
        TField& field = FieldByName(names[k]);
        indexes.push_back(field.Index());
        // Converted to the field's own type, so the search compares like with like; the text is
        // not cut to the field size.
        wanted.push_back(ValueForField(field.Def(), keyValues[k]));
    }
    auto recordAt = [this](size_t r) -> const TRecordValues& { return m_records[r].values; };
    // An index for the same fields in the same order is reused, so repeated searches on unchanged
    // records build it once.
    if (!m_keyIndex.Built() || m_keyIndex.Fields() != indexes)
        m_keyIndex.Build(indexes, m_records.size(), recordAt);
    int found = m_keyIndex.Find(wanted, recordAt);
    if (found < 0)
        return false;
    m_current = found;
    m_eof = false;
    DoAfterScroll();
    DataChanged();
    return true;
}

// Indexes count from 0, unlike RecNo. It reads the stored record, not a pending edit, and the
// reference holds only until the records change.
const TRecordValues& TNRAMTable::RecordValues(int index) const {
    CheckActive();
    if (index < 0 || static_cast<size_t>(index) >= m_records.size())
        Fail("record numero " + std::to_string(index) + " inesistente");
    return m_records[static_cast<size_t>(index)].values;
}

FieldValue TNRAMTable::Value(int fieldIndex) const {
    CheckActive();
    CheckFieldIndex(fieldIndex);
    auto index = static_cast<size_t>(fieldIndex);
    // While inserting or editing, the caller sees its own assignments before they are posted.
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsEdit)
        return m_buffer[index];
    if (m_current < 0)
        return std::monostate();
    return m_records[static_cast<size_t>(m_current)].values[index];
}

void TNRAMTable::SetValue(int fieldIndex, const FieldValue& value) {
    CheckActive();
    CheckFieldIndex(fieldIndex);
    if (m_state != TDataSetState::dsInsert && m_state != TDataSetState::dsEdit)
        Fail("la tabella non è in inserimento o in modifica");
    m_buffer[static_cast<size_t>(fieldIndex)] = StoredValue(m_defs[static_cast<size_t>(fieldIndex)], value);
    DataEvent();
}

// Calls nest, and only the one that brings the count to 0 sends the notice, once for however many
// changes were held back. A surplus call does not take the count below 0.
void TNRAMTable::EnableControls() {
    if (m_controlsDisabled > 0)
        --m_controlsDisabled;
    if (m_controlsDisabled == 0 && m_changePending) {
        // Cleared before the call, so a handler that disables and enables the controls itself does
        // not set off the same notice again.
        m_changePending = false;
        if (m_onDataChange)
            m_onDataChange();
    }
}

void TNRAMTable::DataChanged() {
    if (m_controlsDisabled > 0)
        m_changePending = true;
    else if (m_onDataChange)
        m_onDataChange();
}

// Any assignment counts, also of the value the field already holds: a record filled with
// empty texts is still a record the caller meant to keep.
void TNRAMTable::DataEvent() {
    if (m_state == TDataSetState::dsInsert)
        m_insertTouched = true;
    DataChanged();
}

void TNRAMTable::DoBeforeInsert(bool append) {
    if (m_rowIDfield.empty())
        return;
    // Checked here, even for an empty table, so that a wrong name fails before any record is made.
    int rowIDindex = FieldByName(m_rowIDfield).Index();
    // A renumbering notice waits until the new number is settled, and goes out before the insert
    // state begins.
    ControlsDisabledScope quiet(*this);
    ComputeNextRowID(append, rowIDindex);
}

void TNRAMTable::DoAfterInsert() {
    // SetValue converts the number to the field's type, but also marks the insert as touched, so
    // the flag has to be reset after it.
    if (!m_rowIDfield.empty())
        SetValue(FieldByName(m_rowIDfield).Index(), m_nextRowID);
    // The automatic number is not a change of the caller's.
    m_insertTouched = false;
}

void TNRAMTable::DoAfterPost() {
    m_insertTouched = false;
}

void TNRAMTable::DoAfterScroll() {
    m_insertTouched = false;
}

// The new record's number lies between its neighbours' so that row numbers rise in table order.
// The number follows where the record lands: an appended record, or one inserted past the last
// record, goes after the largest number; one inserted before the current record, also before
// the last one, takes the middle between that record's number and the next smaller one, and
// when no whole number is free there, every number from the current one up moves up one step.
void TNRAMTable::ComputeNextRowID(bool append, int rowIDindex) {
    if (m_records.empty()) {
        m_nextRowID = m_rowIDinterval;
        return;
    }
    auto field = static_cast<size_t>(rowIDindex);
    // All numbers are read before anything changes, so an unreadable one changes nothing.
    std::vector<std::int64_t> numbers;
    // Every record is read, since the largest and the next smaller number may stand anywhere in
    // the table.
    numbers.reserve(m_records.size());
    for (const StoredRecord& record : m_records)
        numbers.push_back(RowNumberOf(record.values[field]));

    if (append || m_eof) {
        std::int64_t largest = -1;
        for (std::int64_t n : numbers)
            largest = std::max(largest, n);
        // With only negative numbers the count starts from 0. Otherwise 10, 20, 30 with a step of
        // 10 give 40.
        if (largest == -1)
            largest = 0;
        m_nextRowID = largest + m_rowIDinterval;
        return;
    }

    std::int64_t a = numbers[static_cast<size_t>(m_current)];
    std::int64_t b = -1;
    for (std::int64_t n : numbers)
        if (n < a && n > b)
            b = n;
    // Nothing smaller was found, so 0 is the lower bound: before a first record numbered 10 the
    // new one gets 5.
    if (b == -1)
        b = 0;
    std::int64_t middle = (a + b) / 2;
    // Integer division lands on a bound when the gap has no room: 20 and 21 give 20. Between 20
    // and 30 it gives 25 and nothing moves.
    if (middle == a || middle == b) {
        const TFieldDef& def = m_defs[field];
        // All numbers from a upwards move by the same step, so their order and the gaps between
        // them stay.
        for (size_t r = 0; r < m_records.size(); ++r)
            if (numbers[r] >= a)
                m_records[r].values[field] = StoredValue(def, numbers[r] + m_rowIDinterval);
        // The row number may itself be one of the indexed fields.
        m_keyIndex.Drop();
        DataChanged();
        // The current record now has a + m_rowIDinterval. With a = 21, b = 20 and a step of 10 it
        // becomes 31, and the new record gets 51 / 2 = 25.
        middle = (a + b + m_rowIDinterval) / 2;
    }
    m_nextRowID = middle;
}
