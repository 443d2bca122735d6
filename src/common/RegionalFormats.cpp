#include "common/RegionalFormats.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace {

std::string Format(const std::string& format, TDateTime value) {
    DateTimeParts parts = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    char buffer[128];
    size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
    return std::string(buffer, length);
}

} // namespace

RegionalFormats::RegionalFormats(std::string shortDateFormat, std::string longTimeFormat)
    : m_shortDateFormat(std::move(shortDateFormat)), m_longTimeFormat(std::move(longTimeFormat)) {}

RegionalFormats RegionalFormats::Italian() {
    return RegionalFormats("%d/%m/%Y", "%H:%M:%S");
}

RegionalFormats RegionalFormats::FromEnvironment() {
    locale_t timeLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (timeLocale == static_cast<locale_t>(0))
        return Italian();
    const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), timeLocale);
    std::string localeName = name ? name : "";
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

std::string RegionalFormats::LongTime(TDateTime value) const {
    return Format(m_longTimeFormat, value);
}

std::string RegionalFormats::DateTimeText(TDateTime value) const {
    return ShortDate(value) + " " + LongTime(value);
}
