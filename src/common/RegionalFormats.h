#pragma once

#include "common/DateTime.h"

#include <string>

// The "short date" and "long time" formats of this machine's regional settings (LC_TIME);
// Italian day/month/year and hours:minutes:seconds when the settings give none (C, POSIX).
class RegionalFormats {
public:
    // Explicit: a braced pair of texts must not turn into formats where a context expects them.
    explicit RegionalFormats(std::string shortDateFormat, std::string longTimeFormat);
    static RegionalFormats FromEnvironment();
    static RegionalFormats Italian();

    std::string ShortDate(TDateTime value) const;
    // The short date with its year written so that it reads back: where the format writes the
    // year in full, in four digits at least ("0005"); where it writes two digits, in full for a
    // year outside 1950..2049. Any other date reads as ShortDate.
    std::string ShortDateWholeYear(TDateTime value) const;
    std::string LongTime(TDateTime value) const;
    // Short date, one blank, long time.
    std::string DateTimeText(TDateTime value) const;
    // The same with the short date of ShortDateWholeYear.
    std::string DateTimeTextWholeYear(TDateTime value) const;

private:
    // Whether the year can be left to the short date format as it stands.
    bool WritesYearInFull(int year) const;

    std::string m_shortDateFormat; // strftime conversions
    std::string m_longTimeFormat;
    std::string m_dateTimeFormat; // both, one blank between
    bool m_twoDigitYear;          // the short date writes two digits of the year
};
