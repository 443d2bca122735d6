/*
 * Sorts field data types by what can be done with them: a name table serves messages, a switch
 * gives the storage kind, and small predicates pick out the groups. Each predicate is a list of
 * its own, so a type added to the enum has to be placed by hand in the name table, the switch and
 * each group it belongs to. The functions keep no state and share only the constant table.
 */
#include "refdata/FieldDefs.h"

#include <array>

namespace {

// Indexed by ordinal, so the order must follow TFieldType exactly: ftGuid is 35 and stands at
// index 35.
constexpr std::array<const char*, 38> TypeNames = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
    "ftTimeStamp",  "ftFMTBcd"};

} // namespace

std::string FieldTypeName(TFieldType type) {
    // A negative ordinal wraps to a huge size_t, so the single bound check covers both ends.
    auto ordinal = static_cast<size_t>(type);
    return ordinal < TypeNames.size() ? TypeNames[ordinal] : TypeNames[0];
}

std::optional<ValueKind> StorageKind(TFieldType type) {
    using enum TFieldType;
    switch (type) {
    case ftBoolean:
        return ValueKind::Boolean;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return ValueKind::Integer;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return ValueKind::Float;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
    case ftGuid:
        return ValueKind::Text;
    // ftUnknown ends here too; ValueForField turns the empty result into an error.
    default:
        return std::nullopt;
    }
}

bool IsSizedText(TFieldType type) {
    return type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
           type == TFieldType::ftWideString;
}

bool IsDateTimeType(TFieldType type) {
    return type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime ||
           type == TFieldType::ftTimeStamp;
}

// Date and time types are left out although StorageKind keeps them as floats as well.
bool IsNumericType(TFieldType type) {
    using enum TFieldType;
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
           type == ftLargeint || type == ftFloat || type == ftCurrency || type == ftBCD || type == ftFMTBcd;
}

bool IsMemoType(TFieldType type) {
    return type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo;
}

bool IsBinaryType(TFieldType type) {
    using enum TFieldType;
    return type == ftBlob || type == ftGraphic || type == ftBytes || type == ftVarBytes ||
           type == ftTypedBinary || type == ftParadoxOle || type == ftDBaseOle || type == ftOraBlob;
}
