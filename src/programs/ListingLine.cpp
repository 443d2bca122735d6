#include "programs/ListingLine.h"

#include "common/Numbers.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "programs/ListingEntry.h"

namespace {

std::vector<std::string_view> Tokens(std::string_view line, std::string& collapsed) {
    collapsed.clear();
    for (char c : line)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ')
            collapsed += c;
    std::vector<std::string_view> tokens;
    std::string_view rest = collapsed;
    for (;;) {
        size_t blank = rest.find(' ');
        tokens.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos)
            return tokens;
        rest.remove_prefix(blank + 1);
    }
}

} // namespace

TDateTime DecodeListingDate(std::string_view month, std::string_view day, std::string_view timeOrYear,
                            const platform::IClock& clock) {
    int monthNumber = 0;
    for (size_t i = 0; i < GlobalState::MonthNames.size(); ++i)
        if (month == GlobalState::MonthNames[i])
            monthNumber = static_cast<int>(i) + 1;
    int dayNumber = ConvertToInt32(day);
    int year = 0, hour = 0, minute = 0;
    size_t colon = timeOrYear.find(':');
    if (colon != std::string_view::npos) {
        hour = ConvertToInt32(timeOrYear.substr(0, colon));
        minute = ConvertToInt32(timeOrYear.substr(colon + 1));
        year = DecodeDateTime(LocalDateTime(clock.Now())).year;
    } else {
        year = ConvertToInt32(timeOrYear);
    }
    if (!IsValidDateTime(year, monthNumber, dayNumber, hour, minute))
        throw RinnovoError("\"" + std::string(month) + " " + std::string(day) + " " +
                           std::string(timeOrYear) + "\" non è una data valida");
    return EncodeDateTime({year, monthNumber, dayNumber, hour, minute, 0, 0});
}

std::optional<ListingLine> DecodeListingLine(std::string_view line, const platform::IClock& clock) {
    std::string collapsed;
    std::vector<std::string_view> tokens = Tokens(line, collapsed);
    if (tokens.size() != 9)
        return std::nullopt;
    ListingLine decoded;
    decoded.IsDirectory = !tokens[0].empty() && tokens[0][0] == 'd';
    decoded.FileName = std::string(tokens[8]);
    decoded.Size = ConvertToInt32(tokens[4]);
    decoded.TimeStamp = DecodeListingDate(tokens[5], tokens[6], tokens[7], clock);
    return decoded;
}

void AddListingLines(const std::vector<std::string>& lines, NameValueList& target, const GlobalState& state,
                     const platform::IClock& clock, const RegionalFormats& formats, UpdateLog& log) {
    for (const std::string& line : lines) {
        std::optional<ListingLine> decoded = DecodeListingLine(line, clock);
        if (!decoded)
            throw RinnovoError("Impossibile decodificare la riga \"" + line + "\"");
        if (decoded->IsDirectory)
            continue;
        // The list holds "name=value" lines: a name with "=" would be filed under another name.
        if (decoded->FileName.find('=') != std::string::npos) {
            log.LogMessage("File [" + decoded->FileName + "] del server ignorato: il nome contiene \"=\"");
            continue;
        }
        std::string name = UpperCase(decoded->FileName);
        std::string value =
            EncodeListingEntry({-1, decoded->FileName, "", decoded->TimeStamp, decoded->Size}, formats);
        target.SetValue(name, value);
        if (state.DebugMode)
            log.LogMessage("[" + name + "]=" + value);
    }
}
