#pragma once

#include "common/DateTime.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"

#include <cstdint>
#include <string>
#include <string_view>

// The record kept for one remote file, and its text form: the value of a line of a listing
// list, whose name is the file name in upper case.
struct ListingEntry {
    int32_t Id = -1;      // catalogue number; -1 while no catalogue line has claimed the file
    std::string FileName; // as the server lists it
    std::string Folder;   // local folder, with trailing separator; empty straight from a listing
    TDateTime TimeStamp = 0;
    int32_t Size = 0;
};

// Id, FileName, Folder, TimeStamp, Size as comma text. The time stamp is the short date,
// followed by a blank and the long time unless the time of day is midnight.
std::string EncodeListingEntry(const ListingEntry& entry, const RegionalFormats& formats);

// Reads back what EncodeListingEntry wrote. On failure the reason is logged, the fields
// from the failing one on keep their defaults, and the result is false; nothing is raised.
bool DecodeListingEntry(std::string_view text, ListingEntry& entry, const RegionalFormats& formats,
                        UpdateLog& log);

// True when a FileName can only name a file inside its Folder: not empty, no "/" or "\",
// not "." or "..". Names come from the server and its catalogue, so they are not trusted.
bool IsPlainFileName(std::string_view name);

// The time stamp as the text form and the debug messages write it.
std::string ListingTimeText(TDateTime value, const RegionalFormats& formats);

// The inverse of ListingTimeText for the same formats; false when the text is not one it
// can have written.
bool ReadListingTime(std::string_view text, const RegionalFormats& formats, TDateTime& value);
