/*
 * Turns the timestamp and decimal texts of a transfer file into numbers. ReadTimestampText cuts
 * the trimmed text at its first blank, lets ReadDate and ReadTime fill one DateTimeParts from the
 * two halves, and encodes it only after the validity check. ReadDecimalText works alone and brings
 * its text to the form std::from_chars takes. A refusal at any step refuses the whole text.
 */
#include "refdata/TransferStreamFormat.h"

#include "platform/TextTrim.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The four-digit limit keeps the result far inside an int. The whole piece has to convert, so
// "12a" fails, but value may already hold 12 by then: callers must ignore it on false.
bool ReadNumber(std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 4)
        return false;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
}

// The pieces of `text` between any of the separators; false when one is empty.
bool SplitParts(std::string_view text, std::string_view separators, std::vector<std::string_view>& parts) {
    parts.clear();
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of(separators, start);
        // After a trailing separator start equals the text's size, which substr accepts with an
        // empty result, so "1/2/" is refused just like "1//2".
        std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty())
            return false;
        parts.push_back(part);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

bool ReadDate(std::string_view text, TransferStreamFormat::DateOrder order, int& year, int& month, int& day) {
    std::vector<std::string_view> parts;
    if (!SplitParts(text, "/.-", parts) || parts.size() != 3)
        return false;
    using enum TransferStreamFormat::DateOrder;
    // The order becomes three indexes into parts: for MonthDayYear, "12/31/1999" gives m = 0, d =
    // 1 and y = 2.
    size_t y = order == YearMonthDay ? 0 : 2;
    size_t m = order == MonthDayYear ? 0 : 1;
    size_t d = order == DayMonthYear ? 0 : order == MonthDayYear ? 1 : 2;
    if (!ReadNumber(parts[y], year) || !ReadNumber(parts[m], month) || !ReadNumber(parts[d], day))
        return false;
    // The count of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, while
    // "0049" stays the year 49.
    if (parts[y].size() <= 2)
        year += year < 50 ? 2000 : 1900;
    return true;
}

bool ReadTime(std::string_view text, DateTimeParts& parts) {
    std::string_view clock = text;
    int shift = -1; // -1: a 24-hour clock
    // The caller has trimmed the text, so a blank inside it can only precede a marker; any last
    // word but AM or PM refuses the time.
    if (size_t blank = text.rfind(' '); blank != std::string_view::npos) {
        std::string marker(platform::Trim(text.substr(blank + 1), platform::kSpaces));
        for (char& c : marker)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (marker == "AM")
            shift = 0;
        else if (marker == "PM")
            shift = 12;
        else
            return false;
        clock = platform::Trim(text.substr(0, blank), platform::kSpaces);
    }
    std::vector<std::string_view> pieces;
    if (!SplitParts(clock, ":", pieces) || pieces.size() < 2 || pieces.size() > 3)
        return false;
    std::string_view seconds = pieces.size() == 3 ? pieces[2] : std::string_view("0");
    std::string_view fraction;
    if (size_t point = seconds.find_first_of(".,"); point != std::string_view::npos) {
        fraction = seconds.substr(point + 1);
        seconds = seconds.substr(0, point);
    }
    if (!ReadNumber(pieces[0], parts.hour) || !ReadNumber(pieces[1], parts.minute) ||
        !ReadNumber(seconds, parts.second))
        return false;
    if (!fraction.empty()) {
        int milliseconds = 0;
        // The fraction is padded on the right to thousandths: "5" becomes "500", and "1234" is cut
        // to 123 without rounding. Digits past the third are dropped but still have to be digits.
        std::string padded(fraction.substr(0, 3));
        padded.resize(3, '0');
        if (!ReadNumber(padded, milliseconds) ||
            fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        parts.millisecond = milliseconds;
    }
    if (shift >= 0) {
        if (parts.hour < 1 || parts.hour > 12)
            return false;
        // The remainder handles twelve o'clock: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
        parts.hour = parts.hour % 12 + shift;
    }
    return true;
}

} // namespace

bool ReadTimestampText(std::string_view text, TransferStreamFormat::DateOrder order, TDateTime& value) {
    std::string_view trimmed = platform::Trim(text, platform::kSpaces);
    size_t blank = trimmed.find(' ');
    DateTimeParts parts;
    // Without a blank the count is npos, so the whole text is the date and the time fields keep
    // their initial values.
    if (!ReadDate(trimmed.substr(0, blank), order, parts.year, parts.month, parts.day))
        return false;
    if (blank != std::string_view::npos &&
        !ReadTime(platform::Trim(trimmed.substr(blank + 1), platform::kSpaces), parts))
        return false;
    // ReadDate and ReadTime check form only, so impossible dates such as 31/02 are stopped here,
    // before value is written.
    if (!IsValidDateTime(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second))
        return false;
    value = EncodeDateTime(parts);
    return true;
}

bool ReadDecimalText(std::string_view text, double& value) {
    std::string number(platform::Trim(text, platform::kSpaces));
    size_t start = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
    size_t separators = 0;
    for (size_t i = start; i < number.size(); ++i) {
        // from_chars knows only the point as decimal separator. Both signs are counted together,
        // so "1.234,5" has two and is refused.
        if (number[i] == ',' || number[i] == '.') {
            number[i] = '.';
            ++separators;
        } else if (number[i] < '0' || number[i] > '9') {
            return false;
        }
    }
    // Refuses an empty text, a lone sign and a lone point; ".5" and "5." pass. It also guarantees
    // that number[0] exists below.
    if (separators > 1 || number.size() == start || number.substr(start) == ".")
        return false;
    // from_chars accepts a leading minus but no plus.
    if (number[0] == '+')
        number.erase(0, 1);
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc() && end == number.data() + number.size() && std::isfinite(value);
}
