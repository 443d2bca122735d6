// The server's listing lines: a line decodes to nothing, to a file or folder, or raises the
// project's error; what decodes reads the same again from the line written back from it; and
// the files stored from a listing are the entries decoded, and their text form reads back the same.
#include "FuzzSupport.h"
#include "common/ListingList.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "programs/ListingEntry.h"
#include "programs/ListingLine.h"

#include <map>
#include <optional>

namespace {

std::optional<ListingLine> Decode(const std::string& line, const platform::IClock& clock) {
    try {
        return DecodeListingLine(line, ListingMoment(clock));
    } catch (const RinnovoError&) {
        return std::nullopt;
    }
}

// The line a server would list for what was decoded: "hh:mm" for a time of day (the decoder puts it
// in the clock's year, or the year before when that would be ahead), the year alone otherwise.
std::string ListedAgain(const ListingLine& decoded, int clockYear) {
    DateTimeParts parts = DecodeDateTime(decoded.TimeStamp);
    Expect(parts.second == 0 && parts.millisecond == 0, "la data di un elenco non ha secondi");
    bool timeOfDay = parts.hour != 0 || parts.minute != 0;
    Expect(!timeOfDay || parts.year == clockYear || parts.year == clockYear - 1,
           "un'ora del giorno cade nell'anno dell'orologio o in quello prima");
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", parts.hour, parts.minute);
    std::string last = timeOfDay ? std::string(time) : std::to_string(parts.year);
    return std::string(decoded.IsDirectory ? "drwxr-xr-x" : "-rw-r--r--") + " 1 ftp ftp " +
           std::to_string(decoded.Size) + " " + GlobalState::MonthNames[parts.month - 1] + " " +
           std::to_string(parts.day) + " " + last + " " + decoded.FileName;
}

void CheckOneLine(const std::string& line, const platform::IClock& clock, int clockYear) {
    std::optional<ListingLine> decoded = Decode(line, clock);
    if (!decoded)
        return;
    Expect(decoded->FileName.find(' ') == std::string::npos,
           [&] { return "il nome " + Shown(decoded->FileName) + " non contiene spazi"; });
    Expect(decoded->IsDirectory == (!line.empty() && line[0] == 'd'), "cartella secondo il primo carattere");
    if (decoded->FileName.empty())
        return;
    std::string again = ListedAgain(*decoded, clockYear);
    std::optional<ListingLine> reread = Decode(again, clock);
    Expect(reread && reread->IsDirectory == decoded->IsDirectory && reread->Size == decoded->Size &&
               reread->TimeStamp == decoded->TimeStamp && reread->FileName == decoded->FileName,
           [&] { return "la riga riscritta " + Shown(again) + " si legge come " + Shown(line); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    FuzzSession session(folder);
    std::vector<std::string> lines = SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    int clockYear = DecodeDateTime(LocalDateTime(session.clock.Now())).year;

    // What the listing must store: the files of the lines before the first that does not decode,
    // but those whose name holds "=", the last line of a name winning.
    std::map<std::string, ListingLine> expected;
    for (const std::string& line : lines) {
        CheckOneLine(line, session.clock, clockYear);
        std::optional<ListingLine> decoded = Decode(line, session.clock);
        if (!decoded)
            break;
        if (!decoded->IsDirectory && decoded->FileName.find('=') == std::string::npos)
            expected[FoldCase(decoded->FileName)] = *decoded;
    }

    ListingList target;
    try {
        AddListingLines(lines, target, session.state, session.clock, session.formats, session.log);
    } catch (const RinnovoError&) {
    }
    Expect(target.Count() == expected.size(), [&] {
        return "un elenco di " + std::to_string(expected.size()) + " file ne ha memorizzati " +
               std::to_string(target.Count());
    });
    for (const auto& folded : expected) {
        const ListingLine& file = folded.second;
        const ListingEntry* stored = target.Find(UpperCase(file.FileName));
        Expect(stored && stored->Id == -1 && stored->FileName == file.FileName && stored->Folder.empty() &&
                   stored->TimeStamp == file.TimeStamp && stored->Size == file.Size,
               [&] { return "il file " + Shown(file.FileName) + " è memorizzato come è stato letto"; });
        std::string text = EncodeListingEntry(*stored, session.formats);
        ListingEntry entry;
        bool read = DecodeListingEntry(text, entry, session.formats, session.log);
        Expect(
            read && entry.Id == -1 && entry.FileName == file.FileName && entry.Folder.empty() &&
                entry.TimeStamp == file.TimeStamp && entry.Size == file.Size,
            [&] { return "il file " + Shown(file.FileName) + " si rilegge dalla sua voce " + Shown(text); });
    }
    return 0;
}
