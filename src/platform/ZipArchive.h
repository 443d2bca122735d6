#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Zip archives over libzip: the extraction of the files asked for from a downloaded archive,
// each to its own path, in one pass that tests the whole archive as it goes, and a new archive
// holding one file. Nothing here raises; every call gives a ZipResult whose error text is
// Italian, ready to be shown or put into a larger message. Entries are read in chunks, so memory
// stays the same whatever the archive's size.
namespace platform {

// Looks at the bytes of one entry as they are read and says, once it has them all, whether the
// entry may be used.
class ZipEntryCheck {
public:
    virtual ~ZipEntryCheck() = default;
    virtual void Add(const char* data, size_t size) = 0;
    // False, with an Italian `error` naming the file, when the entry must not be used.
    virtual bool Passes(std::string& error) = 0;
};

// A file about to be replaced: its path, the entry it gets, and the temporary file beside it that
// is renamed over it.
struct ZipReplacement {
    std::string path;
    std::string entryName;
    std::string temporaryPath;
};

// What a long zip step calls while it works. Each may be empty.
struct ZipHooks {
    // Bytes handled so far out of the pass's total (the sum of the entries' uncompressed sizes;
    // for a new archive, the size of the file put in).
    std::function<void(uint64_t done, uint64_t total)> progress = {};
    // Called often, so that the window stays alive; giving false stops the step.
    std::function<bool()> pump = {};
    // Gives the check of a file entry, by the name it is extracted as, before its bytes are read
    // (a null check leaves that entry unchecked). An entry its check does not pass ends the pass
    // as Refused before any temporary file is renamed: every old file stays as it was.
    std::function<std::unique_ptr<ZipEntryCheck>(const std::string& flatName)> checkEntry = {};
    // Called once every entry passed and every new file waits beside its target, complete, before
    // the first rename, with every target (also those where no file stands yet): the files in
    // place are still the old ones. Giving false, with an Italian `error`, ends the pass as
    // Failed before anything is replaced.
    std::function<bool(const std::vector<ZipReplacement>& replacements, std::string& error)> beforeReplace =
        {};
};

enum class ZipOutcome {
    Done,
    Failed,  // on this side: a file that cannot be written (a full disk) or put in place
    Stopped, // the pump asked to stop
    Refused, // an entry did not pass its check
    Damaged, // the archive: not one, cut, an entry that cannot be read whole or is not what it says
    Missing, // a file asked for is not in the archive
};

struct ZipResult {
    ZipOutcome outcome = ZipOutcome::Done;
    std::string error; // unless Done (when Refused, the check's own text)
    size_t files = 0;  // files written into place, or added to a new archive, so far
    // When Failed on a file of this side: the system's error number (ENOSPC for a full disk).
    int systemError = 0;
    std::string missingEntry = {}; // when Missing: the entry name asked for

    bool Done() const { return outcome == ZipOutcome::Done; }
};

// One file to take out of an archive: the file entry whose name's last component ("/" and "\"
// both separate) is exactly `entryName`, written to `path`. When the archive holds several, the
// last one counts.
struct ZipTarget {
    std::string entryName;
    std::string path;
};

// Writes the entries asked for, each to its own path, and nothing else: other entries stay in
// the archive, no folder is created, and no stored folder name decides where a file goes. Every
// name is checked, and every asked-for entry looked up, before the first file is written
// (Missing names the first one the archive lacks); a name that gives no file (".", "..", a
// trailing separator on a file), a link or device entry, and an archive without the bytes it
// needs (a file of zero bytes is none) make the archive Damaged. Then one pass reads every entry
// to its end, so that a cut or corrupt archive, a CRC or size mismatch, an encrypted or
// unreadable entry is Damaged whichever entry it strikes, and shows each entry's bytes to its
// check. Each file asked for goes, as it is read, to a temporary file beside its path, flushed
// to the disk once its CRC and its check have passed; only when every entry of the archive
// passed are they renamed over the old files, so a damaged or refused entry, a full disk or a
// stop replaces nothing and never leaves a half-written file, and a running program's file can
// be replaced. A replaced file keeps its owner and permission bits; a new one, and one in place
// of a link (the link goes, what it points to stays as it was), takes the permission bits of the
// entry's Unix mode (never setuid, setgid or sticky), else 0644. Every file gets the entry's
// modification time. Only a rename that fails (it does not need room on the disk) leaves the
// files renamed before it in place. The temporary files are named ".rinnovo-part-" and six
// characters; those an extraction left when it was killed are removed from the target folders
// before anything is written. An archive without entries, asked for nothing, is Done with 0
// files.
ZipResult ExtractZipEntries(const std::string& archivePath, const std::vector<ZipTarget>& targets,
                            const ZipHooks& hooks);

// Removes the temporary files (".rinnovo-part-" and six characters) that a process writing files
// beside their targets left in `folder` when it was killed; links and folders of that name stay.
void RemoveLeftoverPartFiles(const std::string& folder);

// The name every file entry of the archive is extracted as, in the archive's order, from its
// directory alone: no entry's data is read, so a CRC does not show here. Damaged as
// ExtractZipEntries would find the archive before its first byte of data.
ZipResult ListZipFiles(const std::string& archivePath, std::vector<std::string>& fileNames);

enum class ZipMethod { Deflate, Store };

// Writes a new archive at `archivePath` (replacing one there) that holds `sourceFile` under its
// bare name, compressed with `method`. The archive appears only once complete: a failure or a
// stop leaves what was at `archivePath` before.
ZipResult CreateOneFileZip(const std::string& sourceFile, const std::string& archivePath, ZipMethod method,
                           const ZipHooks& hooks);

} // namespace platform
