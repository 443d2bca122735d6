/*
 * Converts civil dates and times to and from a day count whose fraction is the time of day. Both
 * directions count days in 400-year Gregorian eras and shift by the same two constants, so a
 * change to one must be made in the other.
 */
#include "common/DateTime.h"

#include <array>
#include <cmath>
#include <ctime>

namespace {

// Days from 1899-12-30 to the given civil date (proleptic Gregorian calendar).
long DaysFromEpoch(int year, int month, int day) {
    // Days from 1970-01-01 by Howard Hinnant's civil-date algorithm.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Years start in March here, which puts the leap day
    // last; taking off 399 makes the division round down for negative years, so year -1 falls in
    // era -1.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the days before the month: April gives 155 / 5 =
    // 31.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long unixDays = era * 146097 + static_cast<long>(doe) - 719468;
    return unixDays + 25569; // 1970-01-01 is day 25569
}

void CivilFromDays(long days, int& year, int& month, int& day) {
    long z = days - 25569 + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

} // namespace

TDateTime EncodeDateTime(const DateTimeParts& parts) {
    double time =
        (parts.hour * 3600.0 + parts.minute * 60.0 + parts.second + parts.millisecond / 1000.0) / 86400.0;
    return static_cast<double>(DaysFromEpoch(parts.year, parts.month, parts.day)) + time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts parts;
    // Rounding down keeps the time positive before day 0: -0.25 is 18:00 on 29 December 1899.
    long days = static_cast<long>(std::floor(value));
    long long ms = std::llround((value - static_cast<double>(days)) * 86400000.0);
    // A time within half a millisecond of midnight rounds to 86400000, which would decode as hour
    // 24; it becomes 00:00 of the next day.
    if (ms >= 86400000) {
        ++days;
        ms -= 86400000;
    }
    CivilFromDays(days, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

TDateTime LocalDateTime(std::chrono::system_clock::time_point moment) {
    auto since = moment.time_since_epoch();
    std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    // Before 1970 both casts cut toward zero: -1500 ms gives -1 s and -500 ms, turned here into -2
    // s and 500 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, ms});
}

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table below.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}
