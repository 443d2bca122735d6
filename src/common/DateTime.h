#pragma once

#include <chrono>

// Date-times as the suite stores them: days since 30 December 1899 (the fraction is the time
// of day); 0 means "no date".
using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// The local date-time of a moment, in this machine's time zone.
TDateTime LocalDateTime(std::chrono::system_clock::time_point moment);

// True when the parts form a date that exists and a time of day.
bool IsValidDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
