#pragma once

#include <ibase.h>

#include <string>

// The server's dates and times against the suite's date-time: days since 30 December 1899 as a
// double, the fraction being the time of day (the value common/DateTime calls TDateTime).
namespace platform::firebird {

double DaysFromTimestamp(const ISC_TIMESTAMP& timestamp);
double DaysFromDate(ISC_DATE date);
double DaysFromTime(ISC_TIME time);
// Kept to the server's precision, a ten-thousandth of a second.
ISC_TIMESTAMP TimestampFromDays(double days);

// "YYYY-MM-DD HH:MM:SS", with ".ffff" when there is a fraction of a second.
std::string TimestampText(const ISC_TIMESTAMP& timestamp);
std::string DateText(ISC_DATE date);
std::string TimeText(ISC_TIME time);

} // namespace platform::firebird
