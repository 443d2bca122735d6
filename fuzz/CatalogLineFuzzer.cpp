// The program catalogue "UpdProg.txt": a line never gives a folder outside the program folder nor
// a file name with a path; what a line gives reads the same from the line written back from it;
// and the match against a listing keeps exactly the files whose every catalogue line admits them.
#include "FuzzSupport.h"
#include "common/ListingList.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "programs/ListingEntry.h"
#include "programs/ProgramCatalog.h"

#include <array>
#include <map>

namespace {

const std::string kProgramFolder = "/opt/Velmar/";
const TNolvoReg kInstalled = [] {
    TNolvoReg installed;
    installed.InstalledGroups = 5;
    installed.InstalledSubGroups = 3;
    installed.InstalledPrvGroups = 0;
    return installed;
}();

// The listing the catalogue is matched against; its names are also in the seeds.
struct ListedFile {
    const char* name;
    TDateTime timeStamp;
    int32_t size;
};
const std::array<ListedFile, 4> kListing = {{{"PROG.EXE", 46000.5, 1048576},
                                             {"Lib.dll", 45000.0, 20480},
                                             {"leggimi.txt", 44000.25, 10},
                                             {"a", 0, 0}}};

void CheckFolder(const std::string& folder) {
    Expect(folder.rfind(kProgramFolder, 0) == 0,
           [&] { return "la cartella " + Shown(folder) + " è nella cartella dei programmi"; });
    std::string rest = folder.substr(kProgramFolder.size());
    Expect(rest.empty() || rest.back() == '/',
           [&] { return "la cartella " + Shown(folder) + " finisce con \"/\""; });
    size_t start = 0;
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash - start);
        Expect(!part.empty() && part != "." && part != ".." && part.find('\\') == std::string::npos,
               [&] { return "la cartella " + Shown(folder) + " non risale né ripete separatori"; });
        start = slash + 1;
    }
}

// The line as the catalogue would hold what was decoded.
std::string WrittenAgain(const CatalogLine& line) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", line.Year, line.Month, line.Day, line.Hour,
                  line.Minute, line.Second);
    std::string folder = line.LocalFolder->substr(kProgramFolder.size());
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    return std::to_string(line.Id) + ":x:" + stamp + ":" + line.FileName + ":" +
           (folder.empty() ? "." : folder) + ":" + std::to_string(static_cast<int32_t>(line.Groups)) + "." +
           std::to_string(static_cast<int32_t>(line.SubGroups)) + "." +
           std::to_string(static_cast<int32_t>(line.PrvGroups));
}

void CheckOneLine(const std::string& text) {
    CatalogLine line = DecodeCatalogLine(text, kProgramFolder, kInstalled.InstalledGroups);
    if (std::optional<TDateTime> stamp = CatalogTimeStamp(line)) {
        DateTimeParts parts = DecodeDateTime(*stamp);
        Expect(parts.year == line.Year && parts.month == line.Month && parts.day == line.Day &&
                   parts.hour == line.Hour && parts.minute == line.Minute && parts.second == line.Second,
               "la data del catalogo si rilegge");
    }
    if (!line.LocalFolder)
        return;
    CheckFolder(*line.LocalFolder);
    Expect(line.FileName.empty() || IsPlainFileName(line.FileName),
           [&] { return "il nome " + Shown(line.FileName) + " non contiene un percorso"; });
    std::string again = WrittenAgain(line);
    CatalogLine reread = DecodeCatalogLine(again, kProgramFolder, kInstalled.InstalledGroups);
    Expect(reread.Id == line.Id && reread.Year == line.Year && reread.Month == line.Month &&
               reread.Day == line.Day && reread.Hour == line.Hour && reread.Minute == line.Minute &&
               reread.Second == line.Second && reread.FileName == line.FileName &&
               reread.LocalFolder == line.LocalFolder && reread.Groups == line.Groups &&
               reread.SubGroups == line.SubGroups && reread.PrvGroups == line.PrvGroups,
           [&] { return "la riga riscritta " + Shown(again) + " si legge come " + Shown(text); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    FuzzSession session(folder);
    // The state of the installation the lines are decoded for; the log goes to the scratch folder.
    GlobalState installation;
    installation.ProgramFolder = kProgramFolder;

    std::vector<std::string> catalog = SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::string& line : catalog)
        CheckOneLine(line);

    // A file stays when some catalogue line names it and every one that does admits it (a line whose
    // folder leaves the program folder admits nothing); the last such line gives its entry, unless
    // its Id does not read and leaves the file unclaimed. A line without a valid time stamp keeps the
    // one the entry has: the listing's, or an earlier line's. The name is the server's spelling.
    struct Verdict {
        bool dropped = false;
        std::optional<CatalogLine> line;
        TDateTime timeStamp = 0;
    };
    std::map<std::string, Verdict> verdicts; // by folded name
    for (const ListedFile& file : kListing)
        verdicts[FoldCase(file.name)].timeStamp = file.timeStamp;
    for (const std::string& text : catalog) {
        CatalogLine line = DecodeCatalogLine(text, kProgramFolder, kInstalled.InstalledGroups);
        auto found = verdicts.find(FoldCase(line.FileName));
        if (line.FileName.empty() || found == verdicts.end() || found->second.dropped)
            continue;
        Verdict& verdict = found->second;
        if (!line.LocalFolder || !AdmitsInstallation(line, kInstalled)) {
            verdict.dropped = true;
            continue;
        }
        verdict.line = line;
        verdict.timeStamp = CatalogTimeStamp(line).value_or(verdict.timeStamp);
    }

    ListingList listing;
    for (const ListedFile& file : kListing)
        listing.Set({-1, file.name, "", file.timeStamp, file.size});
    Expect(MatchProgramCatalog(listing, catalog, kInstalled, installation, session.formats, session.log),
           "il confronto col catalogo riesce");

    size_t kept = 0;
    for (const ListedFile& file : kListing) {
        const Verdict& verdict = verdicts[FoldCase(file.name)];
        int index = listing.IndexOfName(UpperCase(file.name));
        bool stays = !verdict.dropped && verdict.line && verdict.line->Id != -1;
        Expect((index >= 0) == stays,
               [&] { return std::string("il file ") + file.name + (stays ? " resta" : " è tolto"); });
        if (!stays)
            continue;
        ++kept;
        const CatalogLine& line = *verdict.line;
        const ListingEntry& entry = listing.At(static_cast<size_t>(index));
        std::string text = EncodeListingEntry(entry, session.formats);
        Expect(entry.Id == line.Id && entry.FileName == file.name && entry.Folder == *line.LocalFolder &&
                   entry.TimeStamp == verdict.timeStamp && entry.Size == file.size,
               [&] {
                   return "la voce di " + std::string(file.name) +
                          " è quella dell'ultima riga del catalogo: " + Shown(text);
               });
        ListingEntry read;
        Expect(DecodeListingEntry(text, read, session.formats, session.log) && read.Id == entry.Id &&
                   read.FileName == entry.FileName && read.Folder == entry.Folder &&
                   read.TimeStamp == entry.TimeStamp && read.Size == entry.Size,
               [&] { return "la voce di " + std::string(file.name) + " si rilegge: " + Shown(text); });
    }
    Expect(listing.Count() == kept, "nell'elenco restano solo i file del server");
    return 0;
}
