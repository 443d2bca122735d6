#pragma once

#include "common/NolvoReg.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One update note as the server publishes it: a header line of five fields separated by "|"
// (field 1 unused; the groups, subgroups and private groups masks separated by ":"; the date
// YYYYMMDD; the category code; the product codes, comma-separated), then the HTML body.
struct NoteHeader {
    uint32_t groups = 0;
    uint32_t subGroups = 0;
    uint32_t privateGroups = 0;
    std::string date;
    std::string category;
    std::vector<std::string> productCodes; // empty: meant for every installation
};

// Missing fields read as empty, a missing or non-numeric mask as 0.
NoteHeader ReadNoteHeader(std::string_view line);

// Whether the note is meant for this installation: its product codes are empty or name
// `productCode` (case ignored), and each of its masks is wholly installed.
bool NoteApplies(const NoteHeader& header, const TNolvoReg& installed, const std::string& productCode);

// The date field YYYYMMDD as DD/MM/YYYY; a short field gives what of it there is.
std::string NoteDateText(const std::string& date);

// The category line's text and colour for a code other than "N".
struct NoteCategory {
    std::string text;
    std::string colour;
};
NoteCategory CategoryOf(const std::string& code);
