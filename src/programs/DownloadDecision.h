#pragma once

#include "common/DateTime.h"
#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/RegionalFormats.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "programs/ListingEntry.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The local paths a fetch has scheduled so far, in order; a path may be there twice (two
// candidates for one missing file). Looked up without regard to case, through an index.
class ScheduledFiles {
public:
    void Add(const std::string& localPath);
    bool Contains(std::string_view localPath) const;
    const std::vector<std::string>& Paths() const { return m_paths; }
    void Clear();

private:
    std::vector<std::string> m_paths;
    std::unordered_set<std::string> m_foldedPaths;
};

struct DownloadDecision {
    bool Download = false;
    std::string LocalPath;
    // Why the file was found to differ (more than one may hold); none when it is not fetched.
    bool Missing = false;   // no local file
    bool Newer = false;     // the server's is more than five hours newer
    bool OtherSize = false; // the sizes differ
};

// The entry's Folder (a trailing "/" added) and FileName; when that file is missing but the
// folder holds one whose name differs only in case, that file, so an update replaces it
// instead of adding a second copy. Raises nothing.
std::string LocalPathFor(const ListingEntry& entry);

// Whether the candidate must be fetched: a file already scheduled that exists is not; an
// existing file is when its size differs or the candidate is more than five hours newer; a
// missing file always is. In debug mode nothing is fetched unless DebugDownload, and then
// never the updater itself. Raises RinnovoError with "Impossibile accedere a <path>. File in
// uso da un altro processo." or "Accesso negato." outside debug mode, and for an entry
// without a local folder or whose name holds a path; the fetch puts the file name and
// LocalPathFor around the message.
// With InUseProbe::Later, a file held by another process is not asked about here: the program
// step decides while the suite still runs, and asks with CheckNotHeld once it has stopped.
enum class InUseProbe { Now, Later };
DownloadDecision DecideDownload(const ListingEntry& entry, const ScheduledFiles& scheduled,
                                const GlobalState& state, const RegionalFormats& formats, UpdateLog& log,
                                InUseProbe probe = InUseProbe::Now);

// The error of a candidate that cannot be updated at `localPath`, logged: its name, the path and
// the reason.
RinnovoError CandidateError(const ListingEntry& entry, const std::string& localPath,
                            const std::string& reason, UpdateLog& log);

// Raises, as DecideDownload and the fetch do, for the first candidate whose local file another
// process holds open or mapped, or, among the paths `replacing`, that this process may not
// write (outside debug mode; in debug mode it is logged). The updater's own file is passed over:
// it is replaced only by the self-update's rename.
void CheckNotHeld(const ListingList& candidates, const std::vector<std::string>& replacing,
                  const GlobalState& state, UpdateLog& log);

// The last-write time as a local date-time, two-second resolution (the seconds made even);
// 0 when the file is absent or its time falls outside 1980..2107. A file another process has
// open or mapped raises RinnovoError ("... File in uso da un altro processo.") outside debug
// mode; in debug mode that is logged and 0 given. A file that is only not writable is read.
TDateTime LocalFileTime(const std::string& path, const GlobalState& state, UpdateLog& log);
