#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <vector>

// One column of a message as the server describes it, and the reading of its value out of a
// fetched row's buffer. Blob contents are read by the result set, which holds the transaction.
namespace platform::firebird {

struct Column {
    std::string name;
    unsigned type = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

std::vector<Column> DescribeColumns(Firebird::IMessageMetadata* metadata);

bool IsNullIn(const Column& column, const unsigned char* row);
// The bytes of a CHAR or VARCHAR value as they came.
std::string BytesIn(const Column& column, const unsigned char* row);
// SMALLINT, INTEGER and BIGINT as stored, before their scale is applied.
int64_t UnscaledIn(const Column& column, const unsigned char* row);
// Any number, scale applied; a date or time as days since 30 December 1899.
double NumberIn(const Column& column, const unsigned char* row);
bool BooleanIn(const Column& column, const unsigned char* row);
ISC_QUAD BlobIdIn(const Column& column, const unsigned char* row);
// Numbers and dates in a fixed form: "-12.50", "2024-03-15 10:30:00"; empty for other types.
std::string NonTextIn(const Column& column, const unsigned char* row);

bool IsIntegerType(unsigned type);
bool IsFloatType(unsigned type);
bool IsDateTimeType(unsigned type);

// The decimal text of an unscaled integer with `scale` (negative) digits after the point.
std::string ScaledText(int64_t unscaled, int scale);
std::string FloatText(double value);

} // namespace platform::firebird
