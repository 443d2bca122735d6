#pragma once

#include "common/DateTime.h"
#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the server's detailed listing, in the Unix long-listing form: after runs of
// blanks are reduced to one, nine tokens (permissions, links, owner, group, size, month, day,
// time or year, name).
struct ListingLine {
    bool IsDirectory = false;
    int32_t Size = 0;
    TDateTime TimeStamp = 0;
    std::string FileName;
};

// The local date-time a listing is read at, and its year: worked out once per listing.
struct ListingMoment {
    explicit ListingMoment(const platform::IClock& clock);
    TDateTime now;
    int year;
};

// Nothing when the line does not have exactly nine tokens (a name with a blank has more).
// Raises RinnovoError with the conversion message for a size, day, month or time that does
// not convert, or a date that does not exist.
std::optional<ListingLine> DecodeListingLine(std::string_view line, const ListingMoment& moment);

// Month is one of GlobalState::MonthNames, compared exactly. An "hh:mm" date falls in the
// current local year, or in the year before when the current one would put it more than a day
// ahead (servers write "hh:mm" for the last six months); a four-digit year gives midnight.
TDateTime DecodeListingDate(std::string_view month, std::string_view day, std::string_view timeOrYear,
                            const ListingMoment& moment);

// Stores the files of a received listing in `target`, each under its upper-case name with the
// entry (-1, name, "", time stamp, size); a file already there gets the fresh entry and
// nothing else in `target` changes. Folders are skipped, and files whose name holds "=" (which
// no line of the list's Name=Value form can be named by) are logged and skipped. The first line that does not
// decode raises RinnovoError ("Impossibile decodificare la riga ..." or the conversion message); the files
// stored before it stay.
void AddListingLines(const std::vector<std::string>& lines, ListingList& target, const GlobalState& state,
                     const platform::IClock& clock, const RegionalFormats& formats, UpdateLog& log);
