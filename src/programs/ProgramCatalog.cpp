#include "programs/ProgramCatalog.h"

#include "common/Numbers.h"
#include "common/TextCase.h"
#include "common/TextFields.h"
#include "programs/ListingEntry.h"

#include <charconv>
#include <cstdint>

namespace {

// A part of the fixed-width time stamp: digits only, so a sign is no number either.
int StampPart(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return text.empty() ? 0 : value;
}

// The masks are unsigned 32-bit. A negative number keeps its two's complement bits, as the
// suite has always read them; a number too large for 32 bits asks for every group, so that it
// admits no installation instead of reading as 0, which admits every one.
uint32_t MaskOf(std::string_view text) {
    std::string_view digits = text;
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    if (digits.size() > 10)
        return UINT32_MAX;
    int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > int64_t(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Masks(uint32_t groups, uint32_t subGroups, uint32_t prvGroups) {
    return std::to_string(groups) + ":" + std::to_string(subGroups) + ":" + std::to_string(prvGroups);
}

} // namespace

std::optional<std::string> CatalogLocalFolder(std::string_view field, const std::string& programFolder) {
    if (field == ".")
        return programFolder;
    std::string folder(field);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (folder.empty() || folder[0] == '/' ||
        (folder.size() >= 2 && IsAsciiLetter(folder[0]) && folder[1] == ':'))
        return std::nullopt;
    std::string result = programFolder;
    std::string_view rest = folder;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        result += std::string(part) + "/";
    }
    return result;
}

CatalogLine DecodeCatalogLine(std::string_view line, const std::string& programFolder,
                              uint32_t installedGroups) {
    CatalogLine decoded;
    int32_t id = -1;
    if (ReadInt32(ExtractField(":", 0, line), id))
        decoded.Id = id;
    std::string stamp = ExtractField(":", 2, line);
    auto part = [&](size_t from, size_t length) {
        return from < stamp.size() ? StampPart(std::string_view(stamp).substr(from, length)) : 0;
    };
    decoded.Year = part(0, 4);
    decoded.Month = part(4, 2);
    decoded.Day = part(6, 2);
    decoded.Hour = part(8, 2);
    decoded.Minute = part(10, 2);
    decoded.Second = part(12, 2);
    decoded.FileName = ExtractField(":", 3, line);
    std::string folder = ExtractField(":", 4, line);
    std::string groups = ExtractField(":", 5, line);
    // "C:\Velmar\" in the folder field is cut at its colon: a lone letter followed by a
    // groups field that starts like a path.
    bool driveLetterPath = folder.size() == 1 && IsAsciiLetter(folder[0]) && !groups.empty() &&
                           (groups[0] == '\\' || groups[0] == '/');
    // An empty name is never found on the server, so only a name with a path in it is refused.
    if ((decoded.FileName.empty() || IsPlainFileName(decoded.FileName)) && !driveLetterPath)
        decoded.LocalFolder = CatalogLocalFolder(folder, programFolder);
    if (groups.empty()) {
        decoded.Groups = installedGroups;
    } else {
        decoded.Groups = MaskOf(ExtractField(".", 0, groups));
        decoded.SubGroups = MaskOf(ExtractField(".", 1, groups));
        decoded.PrvGroups = MaskOf(ExtractField(".", 2, groups));
    }
    return decoded;
}

std::optional<TDateTime> CatalogTimeStamp(const CatalogLine& line) {
    if (line.Year == 0 || line.Month == 0 || line.Day == 0 ||
        !IsValidDateTime(line.Year, line.Month, line.Day, line.Hour, line.Minute, line.Second))
        return std::nullopt;
    return EncodeDateTime({line.Year, line.Month, line.Day, line.Hour, line.Minute, line.Second, 0});
}

bool AdmitsInstallation(const CatalogLine& line, const TNolvoReg& installed) {
    return (line.Groups | installed.InstalledGroups) == installed.InstalledGroups &&
           (line.SubGroups | installed.InstalledSubGroups) == installed.InstalledSubGroups &&
           (line.PrvGroups | installed.InstalledPrvGroups) == installed.InstalledPrvGroups;
}

// The list is read once and written once: deleting lines one by one from the list would move
// every later line and rebuild its index each time, which grows with the square of its size.
bool MatchProgramCatalog(NameValueList& remoteProgramFiles, const std::vector<std::string>& programCatalog,
                         const TNolvoReg& installed, const GlobalState& state, const RegionalFormats& formats,
                         UpdateLog& log) {
    if (state.SetOff())
        return false;

    struct Slot {
        bool removed = false;
        bool decoded = false; // entry holds the server's values or what a catalogue line wrote
        bool claimed = false; // entry holds what a catalogue line wrote
        ListingEntry entry;
    };
    std::vector<Slot> slots(remoteProgramFiles.Count());
    // The server's entry of a slot; an entry that does not decode (logged) leaves the file out,
    // so that it is never fetched with a zero time and size.
    auto decode = [&](size_t index) {
        Slot& slot = slots[index];
        if (!slot.decoded && !slot.removed) {
            slot.decoded = true;
            if (!DecodeListingEntry(remoteProgramFiles.ValueAt(index), slot.entry, formats, log))
                slot.removed = true;
        }
        return !slot.removed;
    };

    for (const std::string& text : programCatalog) {
        CatalogLine line = DecodeCatalogLine(text, state.ProgramFolder, installed.InstalledGroups);
        int index = line.FileName.empty() ? -1 : remoteProgramFiles.IndexOfName(line.FileName);
        bool onServer = index >= 0 && !slots[index].removed;
        if (!line.LocalFolder) {
            // Refused like a line that does not admit the installation: an earlier line's
            // admission of the file does not stand.
            log.LogMessage("Riga del catalogo ignorata, nome o cartella locale non ammessi: \"" + text +
                           "\"");
            if (onServer)
                slots[index].removed = true;
            continue;
        }
        if (state.DebugMode)
            log.LogMessage("DEBUG: " + line.FileName + "->" + *line.LocalFolder + "(" +
                           Masks(line.Groups, line.SubGroups, line.PrvGroups) + ")");
        if (!onServer)
            log.LogMessage("Programma [" + line.FileName +
                           "] presente nel file di directory, ma non trovato sul server!");
        if (onServer && AdmitsInstallation(line, installed)) {
            if (!decode(index))
                continue;
            Slot& slot = slots[index];
            // The server's spelling of the name, which a case-sensitive server needs to find it.
            slot.entry = {line.Id, slot.entry.FileName, *line.LocalFolder,
                          CatalogTimeStamp(line).value_or(slot.entry.TimeStamp), slot.entry.Size};
            slot.claimed = true;
            continue;
        }
        if (state.DebugMode)
            log.LogMessage(
                "DEBUG: Programma [" + line.FileName + "] escluso: gruppi richiesti " +
                Masks(line.Groups, line.SubGroups, line.PrvGroups) + ", gruppi installati " +
                Masks(installed.InstalledGroups, installed.InstalledSubGroups, installed.InstalledPrvGroups));
        if (onServer)
            slots[index].removed = true;
    }

    // From the last line to the first, as the unclaimed files are reported.
    for (size_t i = slots.size(); i-- > 0;) {
        Slot& slot = slots[i];
        if (!decode(i) || slot.entry.Id != -1)
            continue;
        if (state.DebugMode)
            log.LogMessage(
                "Programma [" +
                (slot.entry.FileName.empty() ? remoteProgramFiles.NameAt(i) : slot.entry.FileName) +
                "] presente sul server ma non previsto nel file di directory (probabile programma "
                "obsoleto)");
        slot.removed = true;
    }

    std::vector<std::string> lines;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].removed)
            continue;
        if (slots[i].claimed)
            lines.push_back(UpperCase(slots[i].entry.FileName) + "=" +
                            EncodeListingEntry(slots[i].entry, formats));
        else
            lines.push_back(remoteProgramFiles.Line(i));
    }
    remoteProgramFiles = NameValueList(std::move(lines));

    if (state.DebugMode) {
        std::string listText;
        for (const std::string& line : remoteProgramFiles.Lines())
            listText += (listText.empty() ? "" : "\r\n") + line;
        log.LogMessage("File potenzialmente scaricabili:");
        log.LogMessage(listText);
    }
    return true;
}
