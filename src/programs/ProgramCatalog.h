#pragma once

#include "common/DateTime.h"
#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the program catalogue "UpdProg.txt". Its fields are separated by ":":
// 0 Id, 1 not read, 2 publication time "yyyymmddhhnnss", 3 file name, 4 local folder,
// 5 required groups "groups.subgroups.private". Missing fields read as empty; a number that
// does not read gives -1 for the Id and 0 elsewhere (a sign inside the time stamp's fixed-width
// parts is no number); a mask too large for 32 bits asks for every group.
struct CatalogLine {
    int32_t Id = -1;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    std::string FileName;
    // Below the program folder, with trailing "/"; nothing when the line is refused.
    std::optional<std::string> LocalFolder;
    uint32_t Groups = 0, SubGroups = 0, PrvGroups = 0;
};

// An empty groups field stands for installedGroups and no subgroups or private groups.
// The line is refused (no LocalFolder) when its file name holds a path or its folder
// would lead out of programFolder: see CatalogLocalFolder.
CatalogLine DecodeCatalogLine(std::string_view line, const std::string& programFolder,
                              uint32_t installedGroups);
// The same into `decoded`, whose texts keep their room for the next line.
void DecodeCatalogLine(std::string_view line, const std::string& programFolder, uint32_t installedGroups,
                       CatalogLine& decoded);

// The catalogue writes Windows folders: "." is the program folder, anything else is relative
// to it with "\" as separator. Absolute folders (a drive letter, a leading separator, the
// empty field that meant the root of the current drive) and ".." would put files outside the
// program folder and give nothing.
std::optional<std::string> CatalogLocalFolder(std::string_view field, const std::string& programFolder);

// The publication time, when year, month and day are not zero and form a valid date-time.
std::optional<TDateTime> CatalogTimeStamp(const CatalogLine& line);

// Every required bit is installed, in each of the three masks.
bool AdmitsInstallation(const CatalogLine& line, const TNolvoReg& installed);

// Turns the listing of the server's program folder into the candidate list: each catalogue
// line, in order, that names a file of the listing and that the installation admits rewrites
// that file's entry with its Id, its local folder, its time stamp when valid (else the
// listing's) and the listing's size; the file name stays as the server spells it, which may
// differ in case from the catalogue's. A line not admitted, or refused (see DecodeCatalogLine),
// drops the file; at the end every file that no line claimed (Id -1) is dropped. So the last
// admitted line for a name wins, and a line not admitted drops the file even after an earlier one
// admitted it. False, with the list untouched, when the run was stopped.
bool MatchProgramCatalog(ListingList& remoteProgramFiles, const std::vector<std::string>& programCatalog,
                         const TNolvoReg& installed, const GlobalState& state, const RegionalFormats& formats,
                         UpdateLog& log);
