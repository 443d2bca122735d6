#pragma once

#include "common/DateTime.h"
#include "common/ListingList.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text form of a ListingEntry, the value of its line in the Name=Value form of a listing list
// (the debug dumps write it): Id, FileName, Folder, TimeStamp, Size as comma text. The time stamp
// is the short date, followed by a blank and the long time unless the time of day is midnight.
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

// The listing list in its Name=Value form: one line per entry, its name, "=" and its text form.
std::vector<std::string> ListingListLines(const ListingList& list, const RegionalFormats& formats);
