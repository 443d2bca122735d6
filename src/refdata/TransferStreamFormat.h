#pragma once

#include "common/DateTime.h"

#include <string_view>

// What the transfer files do not say about themselves: the regional settings of the tool that
// wrote them. Their texts are in its code page, Windows-1252, like every file of the suite.
struct TransferStreamFormat {
    enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };
    // SQL timestamps are stored as the writer's short date and long time; the suite's tools
    // write the Italian day/month/year.
    DateOrder timestampDateOrder = DateOrder::DayMonthYear;
};

// A date with "/", "." or "-" between its parts, optionally followed by a blank and a time of
// hours and minutes, with seconds and their fraction when present and "AM"/"PM" when the writer
// used a 12-hour clock. Two-digit years are 1950 to 2049. False for anything else, or a date
// that does not exist.
bool ReadTimestampText(std::string_view text, TransferStreamFormat::DateOrder order, TDateTime& value);

// A decimal number as an FMT BCD text: an optional sign, digits, "." or "," before the decimals,
// no thousands separators. False for anything else.
bool ReadDecimalText(std::string_view text, double& value);
