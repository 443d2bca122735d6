#include "programs/ProgramCatalog.h"

#include "common/Numbers.h"
#include "common/TextCase.h"
#include "common/TextFields.h"
#include "programs/ListingEntry.h"

namespace {

int NumberOrZero(std::string_view text) {
    int32_t value = 0;
    return ReadInt32(text, value) ? value : 0;
}

uint32_t MaskOf(std::string_view text) {
    return static_cast<uint32_t>(NumberOrZero(text));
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
        return from < stamp.size() ? NumberOrZero(std::string_view(stamp).substr(from, length)) : 0;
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
    if (state.DebugMode)
        log.LogMessage("DEBUG:  DecodeRemoteDirectory OK");
    if (state.AbortRequested || state.ConnectionFailed)
        return false;

    struct Slot {
        bool removed = false;
        bool claimed = false; // entry holds what a catalogue line wrote
        ListingEntry entry;
    };
    std::vector<Slot> slots(remoteProgramFiles.Count());

    for (const std::string& text : programCatalog) {
        CatalogLine line = DecodeCatalogLine(text, state.ProgramFolder, installed.InstalledGroups);
        if (!line.LocalFolder) {
            log.LogMessage("Riga del catalogo ignorata, nome o cartella locale non ammessi: \"" + text +
                           "\"");
            continue;
        }
        if (state.DebugMode)
            log.LogMessage("DEBUG: " + line.FileName + "->" + *line.LocalFolder + "(" +
                           Masks(line.Groups, line.SubGroups, line.PrvGroups) + ")");
        int index = line.FileName.empty() ? -1 : remoteProgramFiles.IndexOfName(UpperCase(line.FileName));
        bool onServer = index >= 0 && !slots[index].removed;
        if (!onServer)
            log.LogMessage("Programma [" + line.FileName +
                           "] presente nel file di directory, ma non trovato sul server!");
        if (onServer && AdmitsInstallation(line, installed)) {
            Slot& slot = slots[index];
            ListingEntry server = slot.entry;
            if (!slot.claimed)
                DecodeListingEntry(remoteProgramFiles.ValueAt(index), server, formats, log);
            slot.entry = {line.Id, line.FileName, *line.LocalFolder,
                          CatalogTimeStamp(line).value_or(server.TimeStamp), server.Size};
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
        if (slot.removed)
            continue;
        if (!slot.claimed)
            DecodeListingEntry(remoteProgramFiles.ValueAt(i), slot.entry, formats, log);
        if (slot.entry.Id != -1)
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
