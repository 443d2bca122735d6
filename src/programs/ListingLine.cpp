#include "programs/ListingLine.h"

#include "common/Numbers.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "programs/ListingEntry.h"

#include <array>

namespace {

constexpr size_t kTokens = 9;

// The tokens of a line as they are after every run of blanks has been reduced to one blank: a
// leading or trailing run gives an empty token. Counts one token past nine at most.
size_t Tokens(std::string_view line, std::array<std::string_view, kTokens + 1>& tokens) {
    size_t count = 0;
    size_t start = 0;
    const size_t size = line.size();
    for (size_t pos = 0;; ++pos) {
        if (pos < size && line[pos] != ' ')
            continue;
        tokens[count++] = line.substr(start, pos - start);
        if (pos == size || count == tokens.size())
            return count;
        while (pos + 1 < size && line[pos + 1] == ' ')
            ++pos;
        start = pos + 1;
    }
}

int MonthNumber(std::string_view month) {
    if (month.size() != 3)
        return 0;
    for (size_t i = 0; i < GlobalState::MonthNames.size(); ++i)
        if (month == std::string_view(GlobalState::MonthNames[i], 3))
            return static_cast<int>(i) + 1;
    return 0;
}

} // namespace

ListingMoment::ListingMoment(const platform::IClock& clock)
    : now(LocalDateTime(clock.Now())), year(DecodeDateTime(now).year) {}

TDateTime DecodeListingDate(std::string_view month, std::string_view day, std::string_view timeOrYear,
                            const ListingMoment& moment) {
    int monthNumber = MonthNumber(month);
    int dayNumber = ConvertToInt32(day);
    int year = 0, hour = 0, minute = 0;
    size_t colon = timeOrYear.find(':');
    if (colon != std::string_view::npos) {
        hour = ConvertToInt32(timeOrYear.substr(0, colon));
        minute = ConvertToInt32(timeOrYear.substr(colon + 1));
        year = moment.year;
        // Servers write "hh:mm" for the last months only: a date that the current year would put
        // more than a day ahead (clocks may differ that much) is of the year before. The fields are
        // checked before the sum: a server's hour can be any number, and its minutes overflow.
        if (monthNumber >= 1 && dayNumber >= 1 && dayNumber <= 31 && hour >= 0 && hour <= 23 && minute >= 0 &&
            minute <= 59 &&
            EncodeDateTime({year, monthNumber, dayNumber, 0, 0, 0, 0}) + (hour * 60 + minute) / 1440.0 >
                moment.now + 1.0)
            --year;
    } else {
        year = ConvertToInt32(timeOrYear);
    }
    if (!IsValidDateTime(year, monthNumber, dayNumber, hour, minute))
        throw RinnovoError("\"" + std::string(month) + " " + std::string(day) + " " +
                           std::string(timeOrYear) + "\" non è una data valida");
    return EncodeDateTime({year, monthNumber, dayNumber, hour, minute, 0, 0});
}

std::optional<ListingLine> DecodeListingLine(std::string_view line, const ListingMoment& moment) {
    std::array<std::string_view, kTokens + 1> tokens;
    if (Tokens(line, tokens) != kTokens)
        return std::nullopt;
    ListingLine decoded;
    decoded.IsDirectory = !tokens[0].empty() && tokens[0][0] == 'd';
    decoded.FileName = std::string(tokens[8]);
    decoded.Size = ConvertToInt32(tokens[4]);
    decoded.TimeStamp = DecodeListingDate(tokens[5], tokens[6], tokens[7], moment);
    return decoded;
}

void AddListingLines(const std::vector<std::string>& lines, ListingList& target, const GlobalState& state,
                     const platform::IClock& clock, const RegionalFormats& formats, UpdateLog& log) {
    const ListingMoment moment(clock);
    target.Reserve(target.Count() + lines.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // A file's name is its line's last token.
        if (n + 1 < lines.size())
            target.Prefetch(std::string_view(lines[n + 1]).substr(lines[n + 1].rfind(' ') + 1));
        std::optional<ListingLine> decoded = DecodeListingLine(line, moment);
        if (!decoded)
            throw RinnovoError("Impossibile decodificare la riga \"" + line + "\"");
        if (decoded->IsDirectory)
            continue;
        // The list's Name=Value form would file a name with "=" under another name.
        if (decoded->FileName.find('=') != std::string::npos) {
            log.LogMessage("File [" + decoded->FileName + "] del server ignorato: il nome contiene \"=\"");
            continue;
        }
        ListingEntry entry{-1, std::move(decoded->FileName), "", decoded->TimeStamp, decoded->Size};
        if (state.DebugMode)
            log.LogMessage("[" + UpperCase(entry.FileName) + "]=" + EncodeListingEntry(entry, formats));
        target.Set(std::move(entry));
    }
}
