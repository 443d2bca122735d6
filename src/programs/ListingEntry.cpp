/*
 * Turns a listing entry into one line of comma text and back, with its date written in regional
 * formats known only by the text they produce. Encoding writes the date through ListingTimeText;
 * decoding splits the line, converts the fields from left to right and hands the date to
 * ReadListingTime, which tries possible readings and confirms one by writing it again through
 * ListingTimeText. The writer thus settles what the reader accepts, and a change to the written
 * date changes both directions. Nothing is kept between calls.
 */
#include "programs/ListingEntry.h"

#include "common/CommaText.h"
#include "common/Numbers.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"

#include <array>
#include <charconv>
#include <vector>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The width is kept beside the value because it decides how a year is read: "26" stands for 2026,
// while "0026" has the same value and is taken as written.
struct Number {
    int value;
    size_t width;
};

// The runs of digits of a text, in order, six at most; false when there are more, or a run is
// too long to be a date part.
bool ReadNumbers(std::string_view text, std::array<Number, 6>& numbers, size_t& count) {
    count = 0;
    for (size_t pos = 0; pos < text.size();) {
        if (!IsDigit(text[pos])) {
            ++pos;
            continue;
        }
        size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
        // Four digits at most keep the value within 9999, so the conversion below cannot overflow,
        // and a seventh run is refused before it would be stored past the end of the array.
        if (pos - start > 4 || count == numbers.size())
            return false;
        int value = 0;
        std::from_chars(text.data() + start, text.data() + pos, value);
        numbers[count++] = {value, pos - start};
    }
    return true;
}

} // namespace

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\')
            return false;
    return true;
}

std::string ListingTimeText(TDateTime value, const RegionalFormats& formats) {
    DateTimeParts parts = DecodeDateTime(value);
    if (parts.hour == 0 && parts.minute == 0 && parts.second == 0 && parts.millisecond == 0)
        return formats.ShortDateWholeYear(value);
    return formats.DateTimeTextWholeYear(value);
}

// The formats are only known through what they write, so the text's numbers are tried as
// day, month and year in every order, and as 24- or 12-hour times, and a reading is taken only
// when it writes back exactly the same text. Two-digit years are read in 1950..2049; any other
// year is written with four digits at least (see ShortDateWholeYear).
bool ReadListingTime(std::string_view text, const RegionalFormats& formats, TDateTime& value) {
    std::array<Number, 6> numbers;
    size_t count = 0;
    if (!ReadNumbers(text, numbers, count) || count < 3)
        return false;
    struct Order {
        size_t day, month, year;
    };
    // A date such as 03/04/2026 fits more than one order. The write-back decides: under a
    // day-first format the first order gives the same text again, while the second gives
    // 04/03/2026 and is passed over.
    static constexpr std::array<Order, 6> orders = {
        {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}}};
    int hour = count > 3 ? numbers[3].value : 0;
    int minute = count > 4 ? numbers[4].value : 0;
    int second = count > 5 ? numbers[5].value : 0;
    if (minute > 59 || second > 59)
        return false;
    // The hour as read, then as an afternoon hour, then as a morning one: 3 gives 3, 15, 3 and 12
    // gives 12, 12, 0. The digits alone do not tell the halves of the day apart; the format's own
    // marker in the write-back does.
    std::array<int, 3> hours = {hour, hour % 12 + 12, hour % 12};
    for (const Order& order : orders) {
        int written = numbers[order.year].value;
        // One or two digits are moved into the window, so 49 becomes 2049 and 50 becomes 1950. The
        // unmoved number is tried second; for longer runs both are equal and one try is enough.
        int windowed = numbers[order.year].width <= 2 ? written + (written < 50 ? 2000 : 1900) : written;
        int month = numbers[order.month].value;
        int day = numbers[order.day].value;
        const int years[] = {windowed, written};
        for (int tried = 0; tried < (windowed == written ? 1 : 2); ++tried) {
            int year = years[tried];
            // With 15/03/2026 the month-first order asks for month 15 and drops out here, before
            // EncodeDateTime is given a date that does not exist.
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
    }
    return false;
}

std::string EncodeListingEntry(const ListingEntry& entry, const RegionalFormats& formats) {
    std::string text = std::to_string(entry.Id);
    text += ',';
    // Names, folders and times go through the comma text helper because they can hold blanks or
    // commas; the two numbers cannot, and are appended as they are.
    AppendCommaTextEntry(text, entry.FileName);
    text += ',';
    AppendCommaTextEntry(text, entry.Folder);
    text += ',';
    AppendCommaTextEntry(text, ListingTimeText(entry.TimeStamp, formats));
    text += ',';
    text += std::to_string(entry.Size);
    return text;
}

bool DecodeListingEntry(std::string_view text, ListingEntry& entry, const RegionalFormats& formats,
                        UpdateLog& log) {
    // Reset first, so that an entry used again carries nothing over from an earlier line when
    // decoding stops halfway.
    entry = ListingEntry();
    std::vector<std::string> fields = SplitCommaText(text);
    std::string failure;
    if (fields.size() != 5) {
        failure = "Trovati " + std::to_string(fields.size()) + " elementi invece di 5";
    } else if (!ReadInt32(fields[0], entry.Id)) {
        failure = IntegerConversionError(fields[0]);
    } else {
        entry.FileName = fields[1];
        entry.Folder = fields[2];
        if (!ReadListingTime(fields[3], formats, entry.TimeStamp))
            failure = "\"" + fields[3] + "\" non è una data e ora valida";
        else if (!ReadInt32(fields[4], entry.Size))
            failure = IntegerConversionError(fields[4]);
    }
    if (failure.empty())
        return true;
    log.LogMessage("Impossibile decodificare la riga \"" + std::string(text) + "\", errore: " + failure);
    return false;
}

std::vector<std::string> ListingListLines(const ListingList& list, const RegionalFormats& formats) {
    std::vector<std::string> lines;
    lines.reserve(list.Count());
    for (const ListingEntry& entry : list.Entries())
        lines.push_back(UpperCase(entry.FileName) + "=" + EncodeListingEntry(entry, formats));
    return lines;
}
