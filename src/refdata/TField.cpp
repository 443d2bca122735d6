/*
 * Gives typed access to one column of a table. No value is held here: each read asks the table
 * again, so the result follows its current record or edit buffer.
 */
#include "refdata/TField.h"

#include "refdata/TNRAMTable.h"

const TFieldDef& TField::Def() const {
    return m_table.FieldDefs()[static_cast<size_t>(m_index)];
}

FieldValue TField::Value() const {
    return m_table.Value(m_index);
}

bool TField::IsNull() const {
    // The :: is needed because the member IsNull hides the free function.
    return ::IsNull(Value());
}

std::string TField::AsString() const {
    return FieldText(Def(), Value(), m_table.Formats());
}

std::int64_t TField::AsInteger() const {
    FieldValue value = ConvertValue(Value(), ValueKind::Integer);
    return ::IsNull(value) ? 0 : std::get<std::int64_t>(value);
}

double TField::AsFloat() const {
    FieldValue value = ConvertValue(Value(), ValueKind::Float);
    return ::IsNull(value) ? 0 : std::get<double>(value);
}

bool TField::AsBoolean() const {
    FieldValue value = ConvertValue(Value(), ValueKind::Boolean);
    return !::IsNull(value) && std::get<bool>(value);
}

void TField::SetValue(const FieldValue& value) {
    m_table.SetValue(m_index, value);
}
