/*
 * Decodes the columns of a raw message row. DescribeColumns turns the metadata into types, scales
 * and offsets, and the readers use these to pick values out of the row's bytes as text, numbers,
 * booleans or blob ids. The value readers do not look at the null indicator, so IsNullIn has to be
 * asked first. The text helpers at the end format integers and floating-point values for
 * NonTextIn.
 */
#include "platform/firebird/FieldValue.h"

#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/Timestamps.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace platform::firebird {
namespace {

// Copying avoids reading through a cast pointer, which would break the aliasing rules and need an
// aligned address.
template <typename T> T ReadAt(const unsigned char* row, unsigned offset) {
    T value;
    std::memcpy(&value, row + offset, sizeof value);
    return value;
}

} // namespace

std::vector<Column> DescribeColumns(Firebird::IMessageMetadata* metadata) {
    std::vector<Column> columns;
    if (!metadata)
        return columns;
    Call([&](auto* status) {
        unsigned count = metadata->getCount(status);
        for (unsigned i = 0; i < count; ++i) {
            Column column;
            column.name = metadata->getAlias(status, i);
            // The lowest bit only flags a nullable column; cleared, the type compares equal to the
            // SQL_ constants.
            column.type = metadata->getType(status, i) & ~1u;
            column.subType = metadata->getSubType(status, i);
            column.scale = metadata->getScale(status, i);
            column.length = metadata->getLength(status, i);
            // The low byte is the character set, the higher bits the collation.
            column.charSet = metadata->getCharSet(status, i) & 0xFF;
            column.offset = metadata->getOffset(status, i);
            column.nullOffset = metadata->getNullOffset(status, i);
            columns.push_back(std::move(column));
        }
    });
    return columns;
}

bool IsNullIn(const Column& column, const unsigned char* row) {
    // A column of type SQL_NULL has no value to read and always counts as null; for the others a
    // nonzero two-byte indicator means null.
    return column.type == SQL_NULL || ReadAt<short>(row, column.nullOffset) != 0;
}

std::string BytesIn(const Column& column, const unsigned char* row) {
    const char* data = reinterpret_cast<const char*>(row + column.offset);
    // A VARCHAR starts with a two-byte length, and only that many bytes after it are meaningful.
    // Other types give their full declared length, so a CHAR keeps its padding.
    if (column.type == SQL_VARYING)
        return std::string(data + sizeof(uint16_t), ReadAt<uint16_t>(row, column.offset));
    return std::string(data, column.length);
}

int64_t UnscaledIn(const Column& column, const unsigned char* row) {
    switch (column.type) {
    case SQL_SHORT:
        return ReadAt<int16_t>(row, column.offset);
    case SQL_LONG:
        return ReadAt<int32_t>(row, column.offset);
    // Everything else is read as eight bytes, so callers must pass integer columns only.
    default:
        return ReadAt<int64_t>(row, column.offset);
    }
}

double NumberIn(const Column& column, const unsigned char* row) {
    switch (column.type) {
    case SQL_FLOAT:
        return ReadAt<float>(row, column.offset);
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return ReadAt<double>(row, column.offset);
    case SQL_TIMESTAMP:
        return DaysFromTimestamp(ReadAt<ISC_TIMESTAMP>(row, column.offset));
    case SQL_TYPE_DATE:
        return DaysFromDate(ReadAt<ISC_DATE>(row, column.offset));
    case SQL_TYPE_TIME:
        return DaysFromTime(ReadAt<ISC_TIME>(row, column.offset));
    case SQL_BOOLEAN:
        return BooleanIn(column, row) ? 1 : 0;
    default:
        // The scale is a power of ten, negative for decimals: 12345 with scale -2 gives about
        // 123.45. Beyond 2^53 a double no longer holds every integer, so ScaledText is the exact
        // route.
        return static_cast<double>(UnscaledIn(column, row)) * std::pow(10.0, column.scale);
    }
}

bool BooleanIn(const Column& column, const unsigned char* row) {
    return ReadAt<unsigned char>(row, column.offset) != 0;
}

ISC_QUAD BlobIdIn(const Column& column, const unsigned char* row) {
    return ReadAt<ISC_QUAD>(row, column.offset);
}

std::string NonTextIn(const Column& column, const unsigned char* row) {
    if (IsIntegerType(column.type))
        return ScaledText(UnscaledIn(column, row), column.scale);
    switch (column.type) {
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FloatText(NumberIn(column, row));
    case SQL_TIMESTAMP:
        return TimestampText(ReadAt<ISC_TIMESTAMP>(row, column.offset));
    case SQL_TYPE_DATE:
        return DateText(ReadAt<ISC_DATE>(row, column.offset));
    case SQL_TYPE_TIME:
        return TimeText(ReadAt<ISC_TIME>(row, column.offset));
    case SQL_BOOLEAN:
        return BooleanIn(column, row) ? "True" : "False";
    // Text and blob columns end here with an empty string; BytesIn and BlobIdIn read those.
    default:
        return {};
    }
}

bool IsIntegerType(unsigned type) {
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
}

bool IsFloatType(unsigned type) {
    return type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT;
}

bool IsDateTimeType(unsigned type) {
    return type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME;
}

std::string ScaledText(int64_t unscaled, int scale) {
    if (scale >= 0) {
        std::string text = std::to_string(unscaled);
        // 5 with scale 2 becomes "500", while zero stays "0".
        if (unscaled != 0)
            text.append(static_cast<size_t>(scale), '0');
        return text;
    }
    bool negative = unscaled < 0;
    // Through unsigned, so the most negative value keeps its digits.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
    std::string digits = std::to_string(magnitude);
    size_t decimals = static_cast<size_t>(-scale);
    // Pads with zeros until one digit stands before the point: -5 with scale -2 goes from "5" to
    // "005", then "0.05", and returns as "-0.05".
    if (digits.size() <= decimals)
        digits.insert(0, decimals - digits.size() + 1, '0');
    digits.insert(digits.size() - decimals, ".");
    return negative ? "-" + digits : digits;
}

std::string FloatText(double value) {
    char text[32];
    // Gives the shortest text that reads back as the same double, with a point whatever the
    // locale; 32 characters hold any double. No terminator is written, so the end comes from the
    // result.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace platform::firebird
