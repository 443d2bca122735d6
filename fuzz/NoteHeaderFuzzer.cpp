// The header line of an update note: any line reads without raising into trimmed product codes;
// a header written from masks, date, category and codes reads back as it was.
#include "FuzzSupport.h"
#include "database/Levels.h"
#include "database/NoteFile.h"

#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool SameHeader(const NoteHeader& a, const NoteHeader& b) {
    return a.groups == b.groups && a.subGroups == b.subGroups && a.privateGroups == b.privateGroups &&
           a.date == b.date && a.category == b.category && a.productCodes == b.productCodes;
}

// Besides the listed characters this drops every NUL byte, since strchr also finds the terminator
// of its list: "a", NUL, "|b" without "|" gives "ab".
std::string Without(std::string text, const char* characters) {
    std::string kept;
    for (char c : text)
        if (!std::strchr(characters, c))
            kept += c;
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    NoteHeader read = ReadNoteHeader(line);
    for (const std::string& code : read.productCodes)
        Expect(!code.empty() && code.front() != ' ' && code.back() != ' ' &&
                   code.find(',') == std::string::npos && code.find('|') == std::string::npos,
               [&] { return "il codice prodotto " + Shown(code) + " è uno solo, senza spazi ai lati"; });
    // The results are dropped: these calls only have to return without raising, whatever date and
    // category the line gave.
    NoteDateText(read.date);
    CategoryOf(read.category);
    FileNameLevel(line);

    // The same bytes are used again, now as a source of fields; once they run out the provider
    // gives zeros and empty strings, so a short input still makes a header.
    FuzzedDataProvider input(data, size);
    NoteHeader header;
    header.groups = input.ConsumeIntegral<uint32_t>();
    header.subGroups = input.ConsumeIntegral<uint32_t>();
    header.privateGroups = input.ConsumeIntegral<uint32_t>();
    header.date = Without(input.ConsumeRandomLengthString(10), "|");
    header.category = Without(input.ConsumeRandomLengthString(4), "|");
    // The text before the first bar has no counterpart in the header, so it is not compared. A
    // full line looks like "x|1:2:3|d|c|A, B".
    std::string written = Without(input.ConsumeRandomLengthString(8), "|") + "|" +
                          std::to_string(header.groups) + ":" + std::to_string(header.subGroups) + ":" +
                          std::to_string(header.privateGroups) + "|" + header.date + "|" + header.category +
                          "|";
    int codes = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < codes; ++i) {
        std::string code = Without(input.ConsumeRandomLengthString(8), "|,");
        // Only outer spaces go, as codes are read back trimmed; "a b" keeps its inner one.
        while (!code.empty() && code.front() == ' ')
            code.erase(0, 1);
        while (!code.empty() && code.back() == ' ')
            code.pop_back();
        if (code.empty())
            continue;
        // Testing the list rather than i matters when a first code was skipped as empty: the next
        // one still starts without a comma.
        written += (header.productCodes.empty() ? "" : ", ") + code;
        header.productCodes.push_back(code);
    }
    Expect(SameHeader(ReadNoteHeader(written), header),
           [&] { return "l'intestazione " + Shown(written) + " si rilegge"; });
    return 0;
}
