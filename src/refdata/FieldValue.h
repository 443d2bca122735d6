#pragma once

#include "common/RegionalFormats.h"
#include "refdata/FieldDefs.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The value of one field of one record: null, or a value of the field's storage kind.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

// One record's values, in field order.
using TRecordValues = std::vector<FieldValue>;

inline bool IsNull(const FieldValue& value) {
    return std::holds_alternative<std::monostate>(value);
}

// The value converted to a storage kind, as assigning it to a field of that kind does: numbers
// and booleans convert into each other (floats rounded to the nearest integer), texts are read
// as numbers ("," or "." before the decimals) or booleans (first letter T, Y, F or N, in any
// case); a null and a blank text give null. Raises RinnovoError for a text that does not read.
FieldValue ConvertValue(const FieldValue& value, ValueKind kind);

// The value converted for a field of that definition. Texts for date and time fields are
// refused (RinnovoError): they would need the writer's own regional settings.
FieldValue ValueForField(const TFieldDef& def, const FieldValue& value);

// Plain text of a value: empty for null, "True"/"False", decimal integers, floats in their
// shortest exact form with "." before the decimals.
std::string ValueText(const FieldValue& value);

// The text a field shows: date and time fields in the regional short date and long time (a
// date-time at midnight without its time), every other type as ValueText.
std::string FieldText(const TFieldDef& def, const FieldValue& value, const RegionalFormats& formats);
