#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Zip archives over libzip: the test pass over a downloaded archive, the extraction of the files
// asked for, each to its own path, and a new archive holding one file. Nothing here raises; every call gives
// a ZipResult whose error text is Italian, ready to be shown or put into a larger message. Entries are read
// in chunks, so memory stays the same whatever the archive's size.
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

// What a long zip step calls while it works. Each may be empty.
struct ZipHooks {
    // Bytes handled so far out of the pass's total (the sum of the entries' uncompressed sizes;
    // for a new archive, the size of the file put in).
    std::function<void(uint64_t done, uint64_t total)> progress = {};
    // Called often, so that the window stays alive; giving false stops the step.
    std::function<bool()> pump = {};
    // Gives the check of a file entry, by the name it is extracted as, before its bytes are read
    // (a null check leaves that entry unchecked). An entry its check does not pass ends the pass
    // as Refused: the test pass before anything is written, the extraction before the entry's
    // temporary file is renamed over the old file, which stays as it was.
    std::function<std::unique_ptr<ZipEntryCheck>(const std::string& flatName)> checkEntry = {};
};

enum class ZipOutcome { Done, Failed, Stopped, Refused };

struct ZipResult {
    ZipOutcome outcome = ZipOutcome::Done;
    std::string error; // when Failed, Stopped or Refused (then the check's own text)
    size_t files = 0;  // file entries tested, written or added so far
    // The test pass: the name of every file entry as it is extracted (its last component), in
    // the archive's order.
    std::vector<std::string> fileNames = {};
    // When Failed on a file of this side: the system's error number (ENOSPC for a full disk).
    int systemError = 0;

    bool Done() const { return outcome == ZipOutcome::Done; }
};

// Reads every entry to its end, so that a truncated or corrupt archive, a CRC or size mismatch,
// an encrypted or unreadable entry, or a name that gives no file when extracted (see
// ExtractZipEntries) fails here, before anything is written. Writes nothing. An archive without
// entries passes with 0 files; a file of zero bytes is no archive and fails.
ZipResult TestZipArchive(const std::string& archivePath, const ZipHooks& hooks);

// One file to take out of an archive: the file entry whose name's last component ("/" and "\"
// both separate) is exactly `entryName`, written to `path`. When the archive holds several, the
// last one counts.
struct ZipTarget {
    std::string entryName;
    std::string path;
};

// Writes the entries asked for, each to its own path, and nothing else: other entries stay in
// the archive, no folder is created, and no stored folder name decides where a file goes. Every
// name is checked, and every asked-for entry looked up, before the first file is written. Each
// file goes to a temporary file beside its path, flushed to the disk once its CRC has been
// checked; when every one is written they are renamed over the old files, so an entry that fails,
// a full disk or a stop replaces nothing and never leaves a half-written file, and a running
// program's file can be replaced. A replaced file keeps its owner and permission bits; a new one
// takes the permission bits of the entry's Unix mode (never setuid, setgid or sticky), else 0644.
// Every file gets the entry's modification time. Only a rename that fails (it does not need room
// on the disk) leaves the files renamed before it in place. The temporary files are named
// ".rinnovo-part-" and six characters; those an extraction left when it was killed are removed
// from the target folders before anything is written.
ZipResult ExtractZipEntries(const std::string& archivePath, const std::vector<ZipTarget>& targets,
                            const ZipHooks& hooks);

enum class ZipMethod { Deflate, Store };

// Writes a new archive at `archivePath` (replacing one there) that holds `sourceFile` under its
// bare name, compressed with `method`. The archive appears only once complete: a failure or a
// stop leaves what was at `archivePath` before.
ZipResult CreateOneFileZip(const std::string& sourceFile, const std::string& archivePath, ZipMethod method,
                           const ZipHooks& hooks);

} // namespace platform
