#include "programs/ProgramCatalog.h"

#include "common/Numbers.h"
#include "common/TextCase.h"
#include "programs/ListingEntry.h"

#include <array>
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

// The first `count` fields of a text cut at each `separator`, as ExtractField gives them: a
// field past the last is empty.
template <size_t count>
std::array<std::string_view, count> SplitFields(std::string_view text, char separator) {
    std::array<std::string_view, count> fields;
    size_t n = 0;
    for (size_t start = 0; n < count && start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        fields[n++] = text.substr(start, end - start);
        start = end + 1;
    }
    return fields;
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

void DecodeCatalogLine(std::string_view line, const std::string& programFolder, uint32_t installedGroups,
                       CatalogLine& decoded) {
    std::array<std::string_view, 6> fields = SplitFields<6>(line, ':');
    int32_t id = -1;
    decoded.Id = ReadInt32(fields[0], id) ? id : -1;
    std::string_view stamp = fields[2];
    auto part = [&](size_t from, size_t length) {
        return from < stamp.size() ? StampPart(stamp.substr(from, length)) : 0;
    };
    decoded.Year = part(0, 4);
    decoded.Month = part(4, 2);
    decoded.Day = part(6, 2);
    decoded.Hour = part(8, 2);
    decoded.Minute = part(10, 2);
    decoded.Second = part(12, 2);
    decoded.FileName.assign(fields[3]);
    std::string_view folder = fields[4];
    std::string_view groups = fields[5];
    // "C:\Velmar\" in the folder field is cut at its colon: a lone letter followed by a
    // groups field that starts like a path.
    bool driveLetterPath = folder.size() == 1 && IsAsciiLetter(folder[0]) && !groups.empty() &&
                           (groups[0] == '\\' || groups[0] == '/');
    // An empty name is never found on the server, so only a name with a path in it is refused.
    if ((decoded.FileName.empty() || IsPlainFileName(decoded.FileName)) && !driveLetterPath)
        decoded.LocalFolder = CatalogLocalFolder(folder, programFolder);
    else
        decoded.LocalFolder.reset();
    if (groups.empty()) {
        decoded.Groups = installedGroups;
        decoded.SubGroups = decoded.PrvGroups = 0;
    } else {
        std::array<std::string_view, 3> masks = SplitFields<3>(groups, '.');
        decoded.Groups = MaskOf(masks[0]);
        decoded.SubGroups = MaskOf(masks[1]);
        decoded.PrvGroups = MaskOf(masks[2]);
    }
}

CatalogLine DecodeCatalogLine(std::string_view line, const std::string& programFolder,
                              uint32_t installedGroups) {
    CatalogLine decoded;
    DecodeCatalogLine(line, programFolder, installedGroups, decoded);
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

// The entries are changed in place and the files dropped are deleted in one pass at the end:
// deleting them one by one would move every later entry each time, which grows with the square of
// the list's size.
bool MatchProgramCatalog(ListingList& remoteProgramFiles, const std::vector<std::string>& programCatalog,
                         const TNolvoReg& installed, const GlobalState& state, const RegionalFormats& formats,
                         UpdateLog& log) {
    if (state.SetOff())
        return false;

    std::vector<bool> removed(remoteProgramFiles.Count());
    CatalogLine line;
    for (size_t n = 0; n < programCatalog.size(); ++n) {
        const std::string& text = programCatalog[n];
        if (n + 1 < programCatalog.size())
            remoteProgramFiles.Prefetch(SplitFields<4>(programCatalog[n + 1], ':')[3]);
        // One line's buffers serve every line; a folder claimed is moved out of it.
        DecodeCatalogLine(text, state.ProgramFolder, installed.InstalledGroups, line);
        int index = line.FileName.empty() ? -1 : remoteProgramFiles.IndexOfName(line.FileName);
        bool onServer = index >= 0 && !removed[index];
        if (!line.LocalFolder) {
            // Refused like a line that does not admit the installation: an earlier line's
            // admission of the file does not stand.
            log.LogMessage("Riga del catalogo ignorata, nome o cartella locale non ammessi: \"" + text +
                           "\"");
            if (onServer)
                removed[index] = true;
            continue;
        }
        if (state.DebugMode)
            log.LogMessage("DEBUG: " + line.FileName + "->" + *line.LocalFolder + "(" +
                           Masks(line.Groups, line.SubGroups, line.PrvGroups) + ")");
        if (!onServer)
            log.LogMessage("Programma [" + line.FileName +
                           "] presente nel file di directory, ma non trovato sul server!");
        if (onServer && AdmitsInstallation(line, installed)) {
            // The server's spelling of the name stays, which a case-sensitive server needs to find it;
            // a line without a valid time keeps the time the entry has, the server's or an earlier
            // line's.
            ListingEntry& entry = remoteProgramFiles.ChangeAt(static_cast<size_t>(index));
            entry.Id = line.Id;
            entry.Folder = std::move(*line.LocalFolder);
            entry.TimeStamp = CatalogTimeStamp(line).value_or(entry.TimeStamp);
            continue;
        }
        if (state.DebugMode)
            log.LogMessage(
                "DEBUG: Programma [" + line.FileName + "] escluso: gruppi richiesti " +
                Masks(line.Groups, line.SubGroups, line.PrvGroups) + ", gruppi installati " +
                Masks(installed.InstalledGroups, installed.InstalledSubGroups, installed.InstalledPrvGroups));
        if (onServer)
            removed[index] = true;
    }

    // The files no line claimed go with those dropped, in the same pass; they are reported from the
    // last to the first.
    std::vector<std::string> unclaimed;
    remoteProgramFiles.DeleteIf([&](size_t index, const ListingEntry& entry) {
        if (removed[index])
            return true;
        if (entry.Id != -1)
            return false;
        if (state.DebugMode)
            unclaimed.push_back(entry.FileName);
        return true;
    });
    for (auto name = unclaimed.rbegin(); name != unclaimed.rend(); ++name)
        log.LogMessage("Programma [" + *name +
                       "] presente sul server ma non previsto nel file di directory (probabile programma "
                       "obsoleto)");

    if (state.DebugMode) {
        std::string listText;
        for (const std::string& listed : ListingListLines(remoteProgramFiles, formats))
            listText += (listText.empty() ? "" : "\r\n") + listed;
        log.LogMessage("File potenzialmente scaricabili:");
        log.LogMessage(listText);
    }
    return true;
}
