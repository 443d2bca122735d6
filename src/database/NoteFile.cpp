/*
 * Reads a note's header line, decides whether the note concerns an installation, and words its
 * date and category for display. ReadNoteHeader splits the line into a NoteHeader, whose masks and
 * product codes NoteApplies then tests. NoteDateText and CategoryOf take the header's date and
 * category as plain strings, and no state is kept between calls.
 */
#include "database/NoteFile.h"

#include "common/TextCase.h"
#include "common/TextFields.h"
#include "programs/ListingEntry.h"

namespace {

uint32_t MaskValue(const std::string& text) {
    // At most ten digits reach stoull, so it cannot overflow; 9999999999 gets past this test and
    // becomes 0 below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    unsigned long long value = std::stoull(text);
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

std::string TrimSpaces(std::string_view text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(start, end - start + 1));
}

// Characters `first` (from 1) onwards, at most `count`, of what the text has.
std::string Part(const std::string& text, size_t first, size_t count) {
    // The test keeps substr from throwing on a start past the end. `first` must be at least 1, as
    // 0 would wrap.
    return first - 1 < text.size() ? text.substr(first - 1, count) : std::string();
}

bool Wholly(uint32_t mask, uint32_t installed) {
    // Every bit of the mask must be installed: mask 6 passes with 7 installed but not with 5. Mask
    // 0 asks for nothing and passes.
    return (mask & installed) == mask;
}

} // namespace

NoteHeader ReadNoteHeader(std::string_view line) {
    NoteHeader header;
    // ExtractField counts from 0 here, so index 1 is the second field; the one before it is
    // skipped.
    std::string masks = ExtractField("|", 1, line);
    header.groups = MaskValue(ExtractField(":", 0, masks));
    header.subGroups = MaskValue(ExtractField(":", 1, masks));
    header.privateGroups = MaskValue(ExtractField(":", 2, masks));
    header.date = ExtractField("|", 2, line);
    header.category = ExtractField("|", 3, line);
    std::string products = ExtractField("|", 4, line);
    size_t start = 0;
    // A start equal to the size is still valid for substr and yields an empty piece, which is
    // dropped: "A, B," gives "A" and "B".
    while (start <= products.size()) {
        size_t comma = products.find(',', start);
        std::string code = TrimSpaces(std::string_view(products).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!code.empty())
            header.productCodes.push_back(code);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return header;
}

bool NoteApplies(const NoteHeader& header, const TNolvoReg& installed, const std::string& productCode) {
    bool forThisProduct = header.productCodes.empty();
    for (const std::string& code : header.productCodes)
        forThisProduct = forThisProduct || SameText(code, productCode);
    return forThisProduct && Wholly(header.groups, installed.InstalledGroups) &&
           Wholly(header.subGroups, installed.InstalledSubGroups) &&
           Wholly(header.privateGroups, installed.InstalledPrvGroups);
}

std::string NoteDateText(const std::string& date) {
    // "20240315" gives "15/03/2024", and "202403" gives "/03/2024".
    return Part(date, 7, 2) + "/" + Part(date, 5, 2) + "/" + Part(date, 1, 4);
}

NoteCategory CategoryOf(const std::string& code) {
    // Codes are compared exactly, so "h" or an empty code falls through to the generic text at the
    // end.
    if (code == "*")
        return {"Novità", "000000"};
    if (code == "!")
        return {"Aggiornamento importante", "FF0000"};
    if (code == "+")
        return {"COMUNICAZIONE IMPORTANTE", "000000"};
    if (code == "H")
        return {"Aggiornamento help in linea", "000000"};
    if (code == "F")
        return {"Aggiornamento dizionario dei campi", "000000"};
    if (code == "C")
        return {"Aggiornamento tabelle comuni e province", "000000"};
    return {"Aggiornamento...", "000000"};
}
