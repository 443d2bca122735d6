/*
 * Converts Firebird dates and times to and from the suite's day count, and formats them as text.
 * Both directions share one epoch offset and one number of time units per day, so changing either
 * constant moves both. The text functions leave the splitting into fields to the client library.
 */
#include "platform/firebird/Timestamps.h"

#include "platform/firebird/ClientLibrary.h"

#include <cmath>
#include <cstdio>

namespace platform::firebird {
namespace {

// ISC_DATE counts days from 17 November 1858; 30 December 1899 is its day 15018.
constexpr long dayOfSuiteEpoch = 15018;
constexpr double timeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

} // namespace

double DaysFromDate(ISC_DATE date) {
    return static_cast<double>(date - dayOfSuiteEpoch);
}

double DaysFromTime(ISC_TIME time) {
    return time / timeUnitsPerDay;
}

double DaysFromTimestamp(const ISC_TIMESTAMP& timestamp) {
    return DaysFromDate(timestamp.timestamp_date) + DaysFromTime(timestamp.timestamp_time);
}

ISC_TIMESTAMP TimestampFromDays(double days) {
    // Floor, not truncation, keeps the time of day non-negative before the epoch: -0.25 gives day
    // -1 and fraction 0.75, which is 18:00 on 29 December 1899.
    double whole = std::floor(days);
    long long units = std::llround((days - whole) * timeUnitsPerDay);
    long long day = static_cast<long long>(whole);
    // Rounding can fill the whole day: 1.9999999999999 rounds to 864000000 units, which is not a
    // valid time, so it becomes day 2 at midnight.
    if (units >= static_cast<long long>(timeUnitsPerDay)) {
        ++day;
        units -= static_cast<long long>(timeUnitsPerDay);
    }
    ISC_TIMESTAMP timestamp;
    timestamp.timestamp_date = static_cast<ISC_DATE>(day + dayOfSuiteEpoch);
    timestamp.timestamp_time = static_cast<ISC_TIME>(units);
    return timestamp;
}

std::string DateText(ISC_DATE date) {
    unsigned year = 0, month = 0, day = 0;
    Util()->decodeDate(date, &year, &month, &day);
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return text;
}

std::string TimeText(ISC_TIME time) {
    unsigned hours = 0, minutes = 0, seconds = 0, fractions = 0;
    Util()->decodeTime(time, &hours, &minutes, &seconds, &fractions);
    char text[24];
    if (fractions)
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%04u", hours, minutes, seconds, fractions);
    else
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}

std::string TimestampText(const ISC_TIMESTAMP& timestamp) {
    return DateText(timestamp.timestamp_date) + " " + TimeText(timestamp.timestamp_time);
}

} // namespace platform::firebird
