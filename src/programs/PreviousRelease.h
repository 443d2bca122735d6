#pragma once

#include "programs/SuiteLock.h"

#include <cstdint>
#include <string>
#include <vector>

// The previous release of the program files. Before the program step replaces a file, the file
// it replaces is kept in "Precedente/" of the program folder (root's, mode 700), in a folder named
// after the release it belonged to, with a record ("record.json") of each file's path, size,
// modification time and SHA-256. A file is kept as a hard link made before its rename, so keeping
// it costs no room and no copy; only across file systems is it copied. Only the newest
// KeepPreviousReleases releases stay. The updater and its mirror are never kept.
//
// --rollback puts the files of the newest kept release back: each is written beside its place
// before any is replaced, then all are renamed over the files in place. The kept release stays
// until every file is back, so a rollback cut short is simply made again; once complete, the
// kept release goes (its files are the ones in place) and "Precedente/ripristino.json" names the
// release put back, until a run installs the server's release again.
inline constexpr const char* kPreviousReleaseFolder = "Precedente";

struct KeptFile {
    std::string path; // where it stood, and goes back to
    std::string copy; // its entry in the release's folder
    uint64_t size = 0;
    int64_t seconds = 0; // modification time
    int64_t nanoseconds = 0;
    std::string sha256;
};

struct KeptRelease {
    std::string name;   // its folder in Precedente/
    int64_t keptAt = 0; // seconds since 1970, when its first file was kept
    std::vector<KeptFile> files;
};

// The folder name of the release the files in place belong to: the levels and the time of the
// verified release this machine installed last, or the time of the run when none was signed.
std::string VerifiedReleaseName(int32_t dbLevel, int32_t notesLevel, int64_t madeAt);
std::string RunReleaseName(int64_t runTime);
bool IsRunReleaseName(const std::string& name);

struct KeepRequest {
    std::string programFolder; // with its trailing separator
    std::string releaseName;
    int keepReleases = 1; // 0: nothing is kept
    int64_t now = 0;      // seconds since 1970
};

// A file the program step is about to replace: where it stands, the new file waiting beside it,
// and the new file's SHA-256 when the signed release lists it (empty otherwise).
struct Replacement {
    std::string path;
    std::string newFile;
    std::string newSha256;
};

// Keeps the regular files that stand at the paths under the release named, each at most once (a
// file the release already keeps is the older one, and stays), writes the record, and lets go of
// the releases beyond the newest `keepReleases`. Paths where no file stands, and the updater's
// files, are passed over. A kept file's SHA-256 is the one its release listed when this updater
// installed it and it is still that file (the same inode, size and time), so that keeping it
// reads nothing; otherwise it is read. False, with the Italian reason, when a file could not be
// kept or the record written: nothing must be replaced then.
bool KeepReplacedFiles(const KeepRequest& request, const std::vector<Replacement>& replacements,
                       std::string& error);

// The room on the program folder's disk that keeping the files at `paths` takes: nothing for a
// file kept as a hard link, its size for one on another file system.
uint64_t RoomToKeep(const std::string& programFolder, const std::vector<std::string>& paths);

// The releases kept, newest first; a folder without a readable record is left out.
std::vector<KeptRelease> ReadKeptReleases(const std::string& programFolder);

// Why a kept file can no longer be put back (missing, another size, time or SHA-256 than its
// record says), in Italian; empty when it matches.
std::string KeptFileProblem(const std::string& programFolder, const KeptRelease& release,
                            const KeptFile& file);

// Puts every file of `release` back in its place: all are written beside their places first,
// then renamed over them. A file already back is left as it is. `putBack` receives the paths.
// Raises RinnovoError; when it does before the renames, nothing was replaced.
void PutBackKeptRelease(const std::string& programFolder, const KeptRelease& release,
                        std::vector<std::string>& putBack);

// The end of a rollback once every file is back: the kept release goes, and the release put back
// is noted, with the suite lock the rollback took and still owes, as not yet finished until
// MarkRollbackFinished (the suite unlocked, the services started again).
void ConcludeRollback(const std::string& programFolder, const KeptRelease& release, int64_t now,
                      const SuiteLockMark& lock);
// Notes the rollback finished. While the suite lock it took stands, or no lock stands, it also
// clears what a removal cut short left of the kept release; once another run has locked the
// suite, a folder of that name holds what that run kept, and stays.
void MarkRollbackFinished(const std::string& programFolder);

// Where the note of the last rollback stands.
enum class RollbackNote {
    None,     // no rollback put a release back since a run installed the server's
    Finished, // the rollback reached its end
    LockOwed, // cut short once its files were back: the suite lock it took still stands
    LockGone, // cut short once its files were back, after its suite lock went
    Stale,    // cut short, and another run has locked the suite since: the lock is that run's
};
// `release` receives the release put back.
RollbackNote ReadRollbackNote(const std::string& programFolder, std::string& release);

// The release a rollback put back, while no run has installed the server's one since; empty
// when none. `finished` tells whether that rollback reached its end.
std::string RolledBackRelease(const std::string& programFolder, bool* finished = nullptr);
// A run installed the server's release: the note of the rollback goes.
void ForgetRollback(const std::string& programFolder);
