#include "programs/ListingEntry.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"

#include <array>
#include <charconv>
#include <vector>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string IntegerError(std::string_view text) {
    return "\"" + std::string(text) + "\" non è un numero intero valido";
}

struct Number {
    int value;
    size_t width;
};

// The runs of digits of a text, in order; false when a run is too long to be a date part.
bool ReadNumbers(std::string_view text, std::vector<Number>& numbers) {
    for (size_t pos = 0; pos < text.size();) {
        if (!IsDigit(text[pos])) {
            ++pos;
            continue;
        }
        size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
        if (pos - start > 4)
            return false;
        int value = 0;
        std::from_chars(text.data() + start, text.data() + pos, value);
        numbers.push_back({value, pos - start});
    }
    return true;
}

} // namespace

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool ReadInt32(std::string_view text, int32_t& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 10)
        return false;
    for (char c : digits)
        if (!IsDigit(c))
            return false;
    int64_t magnitude = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    int64_t result = negative ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

int32_t ConvertToInt32(std::string_view text) {
    int32_t value = 0;
    if (!ReadInt32(text, value))
        throw RinnovoError(IntegerError(text));
    return value;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

std::string ListingTimeText(TDateTime value, const RegionalFormats& formats) {
    DateTimeParts parts = DecodeDateTime(value);
    if (parts.hour == 0 && parts.minute == 0 && parts.second == 0 && parts.millisecond == 0)
        return formats.ShortDate(value);
    return formats.ShortDate(value) + " " + formats.LongTime(value);
}

// The formats are only known through what they write, so the text's numbers are tried as
// day, month and year in every order, and as 24- or 12-hour times, and a reading is taken only
// when it writes back exactly the same text. Two-digit years are read in 1950..2049.
bool ReadListingTime(std::string_view text, const RegionalFormats& formats, TDateTime& value) {
    std::vector<Number> numbers;
    if (!ReadNumbers(text, numbers) || numbers.size() < 3 || numbers.size() > 6)
        return false;
    struct Order {
        size_t day, month, year;
    };
    static constexpr std::array<Order, 6> orders = {
        {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}}};
    int hour = numbers.size() > 3 ? numbers[3].value : 0;
    int minute = numbers.size() > 4 ? numbers[4].value : 0;
    int second = numbers.size() > 5 ? numbers[5].value : 0;
    if (minute > 59 || second > 59)
        return false;
    std::array<int, 3> hours = {hour, hour % 12 + 12, hour % 12};
    for (const Order& order : orders) {
        int year = numbers[order.year].value;
        if (numbers[order.year].width <= 2)
            year += year < 50 ? 2000 : 1900;
        int month = numbers[order.month].value;
        int day = numbers[order.day].value;
        if (!IsValidDateTime(year, month, day))
            continue;
        for (int candidateHour : hours) {
            if (candidateHour > 23)
                continue;
            TDateTime candidate = EncodeDateTime({year, month, day, candidateHour, minute, second, 0});
            if (ListingTimeText(candidate, formats) == text) {
                value = candidate;
                return true;
            }
        }
    }
    return false;
}

std::string EncodeListingEntry(const ListingEntry& entry, const RegionalFormats& formats) {
    return JoinCommaText({std::to_string(entry.Id), entry.FileName, entry.Folder,
                          ListingTimeText(entry.TimeStamp, formats), std::to_string(entry.Size)});
}

bool DecodeListingEntry(std::string_view text, ListingEntry& entry, const RegionalFormats& formats,
                        UpdateLog& log) {
    entry = ListingEntry();
    std::vector<std::string> fields = SplitCommaText(text);
    std::string failure;
    if (fields.size() != 5) {
        failure = "Trovati " + std::to_string(fields.size()) + " elementi invece di 5";
    } else if (!ReadInt32(fields[0], entry.Id)) {
        failure = IntegerError(fields[0]);
    } else {
        entry.FileName = fields[1];
        entry.Folder = fields[2];
        if (!ReadListingTime(fields[3], formats, entry.TimeStamp))
            failure = "\"" + fields[3] + "\" non è una data e ora valida";
        else if (!ReadInt32(fields[4], entry.Size))
            failure = IntegerError(fields[4]);
    }
    if (failure.empty())
        return true;
    log.LogMessage("Impossibile decodificare la riga \"" + std::string(text) + "\", errore: " + failure);
    return false;
}
