#pragma once

#include <optional>
#include <string>
#include <vector>

// Field data types, numbered as the suite's transfer files number them (their type header
// holds these ordinals), and named in messages as the suite names them.
enum class TFieldType {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};

// "ftString", "ftSmallint", ...; an ordinal outside the list gives "ftUnknown".
std::string FieldTypeName(TFieldType type);

// How a field keeps its value. Date, time and timestamp fields keep a TDateTime as a float;
// blob and memo fields keep their bytes as text.
enum class ValueKind { Boolean, Integer, Float, Text };

// The storage of a type; none for the types a table cannot hold (cursors, objects, arrays...).
std::optional<ValueKind> StorageKind(TFieldType type);

// Text types whose size caps the number of characters kept.
bool IsSizedText(TFieldType type);
bool IsDateTimeType(TFieldType type);
// The types the suite counts as numbers.
bool IsNumericType(TFieldType type);
bool IsMemoType(TFieldType type);
// Types whose value is bytes, not text.
bool IsBinaryType(TFieldType type);

// One field of a table: its name, data type and size (characters for text fields, 0 for no
// limit; ignored by the other types).
struct TFieldDef {
    std::string name;
    TFieldType dataType = TFieldType::ftString;
    int size = 0;
};

using TFieldDefs = std::vector<TFieldDef>;
