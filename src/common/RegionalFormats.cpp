/*
 * Turns a TDateTime into text through strftime, with formats taken from the LC_TIME locale or the
 * fixed Italian ones. The local Format does the writing for the public methods. The whole-year
 * methods first ask WritesYearInFull, and only when the format would shorten the year do they have
 * WithWholeYear put the digits into the format itself. The formats are set in the constructor, and
 * no method here changes them.
 */
#include "common/RegionalFormats.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace {

std::string Format(const std::string& format, TDateTime value) {
    DateTimeParts parts = DecodeDateTime(value);
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    char buffer[128];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // returned length decides what is copied; the result is then empty.
    size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
    return std::string(buffer, length);
}

// The format with its year conversions (%Y, %y, and those inside %D and %F) replaced by the
// year in at least four digits.
std::string WithWholeYear(const std::string& format, int year) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", year);
    std::string result;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            result += format[i];
            continue;
        }
        // An E or O modifier is stepped over to reach the conversion letter, so "%Ey" is replaced
        // like "%y". Other conversions are copied whole, "%%" included, whose second percent must
        // not start a new conversion.
        size_t conversion = i + 1;
        if ((format[conversion] == 'E' || format[conversion] == 'O') && conversion + 1 < format.size())
            ++conversion;
        switch (format[conversion]) {
        case 'Y':
        case 'y':
            result += digits;
            break;
        case 'D':
            result += std::string("%m/%d/") + digits;
            break;
        case 'F':
            result += std::string(digits) + "-%m-%d";
            break;
        default:
            result.append(format, i, conversion - i + 1);
        }
        i = conversion;
    }
    return result;
}

} // namespace

// The later initializers read the members, not the parameters, which have been moved from by then.
// This depends on the order in which the class declares the members.
RegionalFormats::RegionalFormats(std::string shortDateFormat, std::string longTimeFormat)
    : m_shortDateFormat(std::move(shortDateFormat)), m_longTimeFormat(std::move(longTimeFormat)),
      m_dateTimeFormat(m_shortDateFormat + " " + m_longTimeFormat),
      m_twoDigitYear(m_shortDateFormat.find("%y") != std::string::npos ||
                     m_shortDateFormat.find("%D") != std::string::npos) {}

RegionalFormats RegionalFormats::Italian() {
    return RegionalFormats("%d/%m/%Y", "%H:%M:%S");
}

RegionalFormats RegionalFormats::FromEnvironment() {
    // The empty name takes the locale from the environment without changing the locale of the
    // process.
    locale_t timeLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (timeLocale == static_cast<locale_t>(0))
        return Italian();
    const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), timeLocale);
    std::string localeName = name ? name : "";
    // The texts are copied into strings before freelocale, because the returned pointers may
    // belong to the locale.
    std::string dateFormat = nl_langinfo_l(D_FMT, timeLocale);
    std::string timeFormat = nl_langinfo_l(T_FMT, timeLocale);
    freelocale(timeLocale);
    if (localeName.empty() || localeName == "C" || localeName == "POSIX" || localeName.rfind("C.", 0) == 0 ||
        dateFormat.empty() || timeFormat.empty())
        return Italian();
    return RegionalFormats(dateFormat, timeFormat);
}

std::string RegionalFormats::ShortDate(TDateTime value) const {
    return Format(m_shortDateFormat, value);
}

bool RegionalFormats::WritesYearInFull(int year) const {
    return m_twoDigitYear ? year >= 1950 && year <= 2049 : year >= 1000;
}

std::string RegionalFormats::ShortDateWholeYear(TDateTime value) const {
    int year = DecodeDateTime(value).year;
    if (WritesYearInFull(year))
        return ShortDate(value);
    // For the year 5 the format "%d/%m/%Y" becomes "%d/%m/0005", and strftime copies those digits
    // as they stand.
    return Format(WithWholeYear(m_shortDateFormat, year), value);
}

std::string RegionalFormats::LongTime(TDateTime value) const {
    return Format(m_longTimeFormat, value);
}

std::string RegionalFormats::DateTimeText(TDateTime value) const {
    return Format(m_dateTimeFormat, value);
}

std::string RegionalFormats::DateTimeTextWholeYear(TDateTime value) const {
    int year = DecodeDateTime(value).year;
    if (WritesYearInFull(year))
        return Format(m_dateTimeFormat, value);
    // Only the date part gets the written-out year; the time format is applied separately and
    // stays unchanged.
    return Format(WithWholeYear(m_shortDateFormat, year), value) + " " + LongTime(value);
}
