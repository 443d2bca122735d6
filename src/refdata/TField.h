#pragma once

#include "common/DateTime.h"
#include "refdata/FieldDefs.h"
#include "refdata/FieldValue.h"

#include <cstdint>
#include <string>
#include <string_view>

class TNRAMTable;

// One field of a table, seen through the table's current record (or the record being inserted
// or edited). Reading a null gives 0, false or an empty text; writing needs the table in
// insert or edit state. A field lives as long as its table keeps its field list.
class TField {
public:
    TField(TNRAMTable& table, int index) : m_table(table), m_index(index) {}
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    int Index() const { return m_index; }
    const TFieldDef& Def() const;
    const std::string& FieldName() const { return Def().name; }
    TFieldType DataType() const { return Def().dataType; }
    int Size() const { return Def().size; }

    FieldValue Value() const;
    bool IsNull() const;
    std::string AsString() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const { return AsFloat(); }

    void SetValue(const FieldValue& value);
    void SetAsString(std::string_view text) { SetValue(std::string(text)); }
    void SetAsInteger(std::int64_t value) { SetValue(value); }
    void SetAsFloat(double value) { SetValue(value); }
    void SetAsBoolean(bool value) { SetValue(value); }
    void SetAsDateTime(TDateTime value) { SetValue(value); }
    void Clear() { SetValue(std::monostate()); }

private:
    TNRAMTable& m_table;
    int m_index;
};
