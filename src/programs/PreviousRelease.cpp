/*
 * Keeps the program files an update replaces and puts them back in a rollback. Everything is
 * stored in one private folder below the program folder: a subfolder per release with numbered
 * copies and a JSON record, a list of installed files with their hashes, and a note on the last
 * rollback. KeepReplacedFiles has to run while the old files are still in place. For a rollback,
 * KeptFileProblem compares a copy with its record, PutBackKeptRelease stages and renames the
 * copies, and only then may ConcludeRollback write the note and delete the release.
 * MarkRollbackFinished closes that note later, and the state read from it depends on the suite
 * lock it describes.
 */
#include "programs/PreviousRelease.h"

#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/FileTrust.h"
#include "platform/KeptFiles.h"
#include "platform/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

namespace {

// Sits in each release's subfolder and is what makes it a release: ReadReleasesIn passes over a
// subfolder whose record cannot be read.
const char kRecordFile[] = "record.json";
// The files this updater installed with the SHA-256 their release listed, by path.
const char kInstalledFile[] = "installed.json";
// The rollback note: ConcludeRollback writes it unfinished, MarkRollbackFinished sets it finished,
// and ForgetRollback deletes it.
const char kRolledBackFile[] = "ripristino.json";

std::string WithoutTrailingSlash(std::string path) {
    // The length test keeps the root itself: "/opt/x//" becomes "/opt/x", while "/" stays "/"
    // instead of becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string FolderOfPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "file" gives ".", "/file" gives "/" and "/a/file" gives "/a", so the result can be handed to
    // stat in each case, never being empty.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The updater and its mirror belong to the self-update alone.
bool IsUpdaterPath(const std::string& programFolder, const std::string& path) {
    // The name is compared first, so that the disk is asked only about the two names that matter.
    std::string name = BaseName(path);
    if (!SameText(name, "NolvoUpdate.EXE") && !SameText(name, "~NolvoUpdate.EXE"))
        return false;
    // Device and inode are compared rather than text, so the program folder is recognised through
    // a link or another spelling too. Only when one of the folders cannot be read does the
    // comparison fall back to the paths.
    struct stat folder, program;
    if (stat(FolderOfPath(path).c_str(), &folder) != 0 || stat(programFolder.c_str(), &program) != 0)
        return WithoutTrailingSlash(FolderOfPath(path)) == WithoutTrailingSlash(programFolder);
    return folder.st_dev == program.st_dev && folder.st_ino == program.st_ino;
}

// "20260315T083000Z": sortable, and a plain folder name.
std::string CompactTime(int64_t seconds) {
    std::string text = UtcTimeText(seconds); // 2026-03-15T08:30:00Z
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ':'; }),
               text.end());
    return text;
}

// Precedente/ of the program folder, never through a link.
bool OpenKeptFolder(const std::string& programFolder, bool create, platform::HeldFolder& folder,
                    std::string& error) {
    platform::HeldFolder program;
    if (!platform::OpenFolder(programFolder, program, error))
        return false;
    // Opened from the program folder's descriptor and not by a full path, so both steps concern
    // the same folder even if the path is changed in between.
    return platform::OpenPrivateFolder(program.Fd(), kPreviousReleaseFolder, create, folder, error);
}

// ReadRecord asks for these same keys with at(), except "release", so a key renamed on one side
// only makes kept releases unreadable.
nlohmann::json RecordJson(const KeptRelease& release) {
    nlohmann::json files = nlohmann::json::array();
    for (const KeptFile& file : release.files)
        files.push_back({{"path", file.path},
                         {"copy", file.copy},
                         {"size", file.size},
                         {"mtime", file.seconds},
                         {"mtimeNs", file.nanoseconds},
                         {"sha256", file.sha256}});
    return {{"release", release.name}, {"keptAt", release.keptAt}, {"files", files}};
}

// On false the release may be half filled, so callers must drop it or start a new one, as
// KeepReplacedFiles does. A missing key and a value of the wrong type both end in the same false.
bool ReadRecord(int releaseFolder, const std::string& name, KeptRelease& release) {
    std::string bytes, error;
    if (!platform::ReadFileIn(releaseFolder, kRecordFile, bytes, error))
        return false;
    try {
        nlohmann::json record = nlohmann::json::parse(bytes);
        // Taken from the subfolder and not from the record's own "release" field, so that the name
        // is one that opens this folder again.
        release.name = name;
        release.keptAt = record.at("keptAt").get<int64_t>();
        release.files.clear();
        for (const nlohmann::json& line : record.at("files")) {
            KeptFile file;
            file.path = line.at("path").get<std::string>();
            file.copy = line.at("copy").get<std::string>();
            file.size = line.at("size").get<uint64_t>();
            file.seconds = line.at("mtime").get<int64_t>();
            file.nanoseconds = line.at("mtimeNs").get<int64_t>();
            file.sha256 = line.at("sha256").get<std::string>();
            // A record names only absolute paths and copies of its own folder.
            if (file.path.empty() || file.path[0] != '/' || file.copy.empty() ||
                file.copy.find('/') != std::string::npos || file.copy == "." || file.copy == "..")
                return false;
            release.files.push_back(file);
        }
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::vector<KeptRelease> ReadReleasesIn(int keptFolder) {
    std::vector<KeptRelease> releases;
    for (const std::string& name : platform::FoldersIn(keptFolder)) {
        platform::HeldFolder folder;
        std::string error;
        KeptRelease release;
        if (platform::OpenPrivateFolder(keptFolder, name, false, folder, error) &&
            ReadRecord(folder.Fd(), name, release))
            releases.push_back(release);
    }
    // Newest first, with the name settling equal times. KeepReplacedFiles relies on this order
    // when it removes the releases at the tail.
    std::sort(releases.begin(), releases.end(), [](const KeptRelease& a, const KeptRelease& b) {
        return a.keptAt != b.keptAt ? a.keptAt > b.keptAt : a.name > b.name;
    });
    return releases;
}

// What the installed record says of one file.
struct InstalledFile {
    // Identifies the exact file on disk the hash belongs to, so that the hash can be used again
    // without reading the file.
    uint64_t device = 0, inode = 0, size = 0;
    int64_t seconds = 0, nanoseconds = 0;
    std::string sha256;

    // All five values must agree. A file with the same size and time but another inode is another
    // file, and its listed hash says nothing about it.
    bool Is(const platform::FileStamp& stamp) const {
        return device == stamp.device && inode == stamp.inode && size == stamp.size &&
               seconds == stamp.seconds && nanoseconds == stamp.nanoseconds;
    }
};

// A record that is missing or malformed gives an empty map, never a half-read one. That is no
// failure: it only means that KeepReplacedFiles has to hash the copies itself.
std::map<std::string, InstalledFile> ReadInstalled(int keptFolder) {
    std::map<std::string, InstalledFile> installed;
    std::string bytes, error;
    if (!platform::ReadFileIn(keptFolder, kInstalledFile, bytes, error))
        return installed;
    try {
        const nlohmann::json record = nlohmann::json::parse(bytes);
        for (const auto& [path, line] : record.items())
            installed[path] = {line.at("device").get<uint64_t>(), line.at("inode").get<uint64_t>(),
                               line.at("size").get<uint64_t>(),   line.at("mtime").get<int64_t>(),
                               line.at("mtimeNs").get<int64_t>(), line.at("sha256").get<std::string>()};
    } catch (const nlohmann::json::exception&) {
        installed.clear();
    }
    return installed;
}

bool WriteInstalled(int keptFolder, const std::map<std::string, InstalledFile>& installed,
                    std::string& error) {
    // Starts as an object, so that an empty map is written as {} and not as null.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [path, file] : installed)
        json[path] = {{"device", file.device}, {"inode", file.inode},         {"size", file.size},
                      {"mtime", file.seconds}, {"mtimeNs", file.nanoseconds}, {"sha256", file.sha256}};
    return platform::WriteFileIn(keptFolder, kInstalledFile, json.dump(1), error);
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

// Level 12 with notes 7, made at 2026-03-15T08:30:00Z, gives "livello-12-note-7-20260315T083000Z".
std::string VerifiedReleaseName(int32_t dbLevel, int32_t notesLevel, int64_t madeAt) {
    return "livello-" + std::to_string(dbLevel) + "-note-" + std::to_string(notesLevel) + "-" +
           CompactTime(madeAt);
}

// Sets releases named after a run's time apart from those named by VerifiedReleaseName, which
// start with "livello-".
const char kRunPrefix[] = "esecuzione-";

std::string RunReleaseName(int64_t runTime) {
    return kRunPrefix + CompactTime(runTime);
}

bool IsRunReleaseName(const std::string& name) {
    // Searching backwards from position 0 can match only at the very start, so this is a plain
    // prefix test.
    return name.rfind(kRunPrefix, 0) == 0;
}

// Stamps the old files, stores them with a record in the release's subfolder, notes the new files
// in the installed list, then removes surplus releases. It needs the old files in place and the
// new ones complete at their newFile paths, so it belongs before the renames. A second call with
// the same release name adds to the existing record. On false, `error` holds the reason, and the
// subfolder may already hold some copies.
bool KeepReplacedFiles(const KeepRequest& request, const std::vector<Replacement>& replacements,
                       std::string& error) {
    // Zero or less turns keeping off: this counts as success, and neither the copies nor the
    // installed list are touched.
    if (request.keepReleases <= 0)
        return true;
    auto failed = [&](const std::string& detail) {
        error = "Impossibile conservare la versione precedente dei programmi: " + detail;
        return false;
    };
    struct ToKeep {
        std::string path;
        platform::FileStamp stamp;
    };
    std::vector<ToKeep> toKeep;
    for (const Replacement& replacement : replacements) {
        platform::FileStamp stamp;
        std::string problem;
        if (IsUpdaterPath(request.programFolder, replacement.path))
            continue;
        // A false result without a problem text is taken as no file in place: a program file that
        // is new in this release has nothing to keep. With a text it is a real failure and ends
        // the keep.
        if (platform::StampOf(replacement.path, stamp, problem))
            toKeep.push_back({replacement.path, stamp});
        else if (!problem.empty())
            return failed(problem);
    }

    platform::HeldFolder kept, release;
    std::string problem;
    if (!OpenKeptFolder(request.programFolder, true, kept, problem))
        return failed(problem);
    std::map<std::string, InstalledFile> installed = ReadInstalled(kept.Fd());
    // With no old file to keep, no release is made, but the installed list further down is still
    // brought up to date.
    if (!toKeep.empty()) {
        if (!platform::OpenPrivateFolder(kept.Fd(), request.releaseName, true, release, problem))
            return failed(problem);
        // A record being written when the run was killed.
        platform::RemoveLeftoverPartFiles(request.programFolder + kPreviousReleaseFolder + "/" +
                                          request.releaseName);
        KeptRelease record;
        // A readable record keeps its files and its first keptAt, so a repeated call does not make
        // the release look newer. An unreadable one is begun again with the time of this call.
        if (!ReadRecord(release.Fd(), request.releaseName, record))
            record = KeptRelease{request.releaseName, request.now, {}};
        std::set<std::string> already, copies;
        for (const KeptFile& file : record.files) {
            already.insert(file.path);
            copies.insert(file.copy);
        }
        // Copies are named by number: with three files recorded the first name tried is "4", and
        // the loop below passes over any name the record already holds.
        size_t next = record.files.size();
        for (const ToKeep& old : toKeep) {
            // The first copy has to win, since on a later call the file in place may already be
            // the new one, and keeping that would lose the old version. The same test also drops a
            // path listed twice in one call.
            if (!already.insert(old.path).second)
                continue; // the release keeps its own copy already
            std::string copy;
            do
                copy = std::to_string(++next);
            while (copies.count(copy));
            copies.insert(copy);
            // An entry of that name outside the record was left by a keep that was cut short.
            unlinkat(release.Fd(), copy.c_str(), 0);
            bool copied = false;
            if (!platform::KeepFileIn(old.path, release.Fd(), copy, copied, problem))
                return failed(Quoted(old.path) + ": " + problem);
            KeptFile file;
            file.path = old.path;
            file.copy = copy;
            file.seconds = old.stamp.seconds;
            file.nanoseconds = old.stamp.nanoseconds;
            auto known = installed.find(old.path);
            // The listed hash is used only if the file is untouched since it was installed, which
            // spares reading it whole. In the other case the copy is read, giving both hash and
            // size.
            if (known != installed.end() && known->second.Is(old.stamp)) {
                file.size = old.stamp.size;
                file.sha256 = known->second.sha256;
            } else if (!platform::HashIn(release.Fd(), copy, file.sha256, file.size, problem)) {
                return failed(Quoted(old.path) + ": " + problem);
            }
            record.files.push_back(file);
        }
        // The folder is synced before the record is written, so that the record does not reach the
        // disk ahead of the entries it names. The record comes last: a keep stopped earlier leaves
        // copies that no record mentions.
        if (!platform::SyncFolder(release.Fd()) ||
            !platform::WriteFileIn(release.Fd(), kRecordFile, RecordJson(record).dump(1), problem))
            return failed(problem.empty() ? "cartella " + std::string(kPreviousReleaseFolder) : problem);
    }
    // The new files, with what their release listed, for the keep that replaces them in turn. One
    // whose rename does not happen is another inode than the file in place: it matches nothing.
    for (const Replacement& replacement : replacements) {
        // Erased first, so that a file whose release listed no hash, or whose stamp cannot be
        // read, does not keep the entry of the file it replaces.
        installed.erase(replacement.path);
        platform::FileStamp stamp;
        // The stamp is read at the temporary path but stored under the final one: a rename keeps
        // device, inode, size and modification time, so it still matches once the file is in
        // place.
        if (!replacement.newSha256.empty() && platform::StampOf(replacement.newFile, stamp, problem))
            installed[replacement.path] = {static_cast<uint64_t>(stamp.device),
                                           static_cast<uint64_t>(stamp.inode),
                                           stamp.size,
                                           stamp.seconds,
                                           stamp.nanoseconds,
                                           replacement.newSha256};
    }
    if (!WriteInstalled(kept.Fd(), installed, problem))
        return failed(problem);
    // A call that kept nothing made no release, so it must not push an older one out.
    if (toKeep.empty())
        return true;
    // Only the newest releases stay, this one among them.
    std::vector<KeptRelease> releases = ReadReleasesIn(kept.Fd());
    // This release takes one place itself: with keepReleases at 3 and four others, the newest two
    // stay and two are removed. It is recognised by name, as its keptAt may be older than theirs
    // after a repeated call. A removal that fails does not fail the keep.
    int left = request.keepReleases - 1;
    std::set<std::string> known;
    for (const KeptRelease& other : releases) {
        known.insert(other.name);
        if (other.name == request.releaseName)
            continue;
        if (left > 0)
            --left;
        else
            platform::RemoveFolderIn(kept.Fd(), other.name);
    }
    // A folder without a record holds nothing anyone can put back.
    for (const std::string& name : platform::FoldersIn(kept.Fd()))
        if (!known.count(name))
            platform::RemoveFolderIn(kept.Fd(), name);
    platform::SyncFolder(kept.Fd());
    return true;
}

// The bytes that keeping takes on the program folder's disk, counting only regular files that lie
// on another device. With 3 MB on the program folder's own disk and 5 MB elsewhere the result is 5
// MB. Links are not followed and count nothing, nor do the updater's files; a program folder that
// cannot be read gives 0.
uint64_t RoomToKeep(const std::string& programFolder, const std::vector<std::string>& paths) {
    struct stat program;
    if (stat(programFolder.c_str(), &program) != 0)
        return 0;
    uint64_t room = 0;
    for (const std::string& path : paths) {
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev != program.st_dev &&
            !IsUpdaterPath(programFolder, path))
            room += static_cast<uint64_t>(info.st_size);
    }
    return room;
}

std::vector<KeptRelease> ReadKeptReleases(const std::string& programFolder) {
    platform::HeldFolder kept;
    std::string error;
    // Opened without creating, so merely asking for the releases leaves no empty folder behind;
    // when there is none, the list is empty.
    if (!OpenKeptFolder(programFolder, false, kept, error))
        return {};
    return ReadReleasesIn(kept.Fd());
}

// Returns the first mismatch as text, or an empty string when the copy agrees with its record. The
// checks go from cheap to costly: presence, size and time come from the stamp, and only a copy
// that passes these is read whole for its hash.
std::string KeptFileProblem(const std::string& programFolder, const KeptRelease& release,
                            const KeptFile& file) {
    platform::HeldFolder kept, folder;
    std::string error;
    if (!OpenKeptFolder(programFolder, false, kept, error) ||
        !platform::OpenPrivateFolder(kept.Fd(), release.name, false, folder, error))
        return "la cartella della versione conservata \"" + release.name + "\" non è leggibile" +
               (error.empty() ? "" : ": " + error);
    const std::string named = "la copia conservata di " + Quoted(file.path);
    platform::FileStamp stamp;
    if (!platform::StampIn(folder.Fd(), file.copy, stamp, error))
        return named + " non c'è più";
    if (stamp.size != file.size)
        return named + " ha un'altra dimensione (" + std::to_string(stamp.size) + " byte invece di " +
               std::to_string(file.size) + ")";
    if (stamp.seconds != file.seconds || stamp.nanoseconds != file.nanoseconds)
        return named + " ha un'altra data di modifica";
    std::string sha256;
    uint64_t size = 0;
    if (!platform::HashIn(folder.Fd(), file.copy, sha256, size, error))
        return named + " non è leggibile: " + error;
    // The size is compared once more because hashing reads the file after the stamp was taken, and
    // it may have changed in between.
    if (sha256 != file.sha256 || size != file.size)
        return named + " è stata modificata (SHA-256 diverso)";
    return {};
}

// Works in two passes: each copy is staged beside its target, then all are renamed into place.
// `putBack` is filled during the first pass and includes files that were already back, so after an
// exception it lists what was taken up, not what was replaced. The release itself stays on disk,
// which allows the call to be repeated.
void PutBackKeptRelease(const std::string& programFolder, const KeptRelease& release,
                        std::vector<std::string>& putBack) {
    putBack.clear();
    platform::HeldFolder kept, folder;
    std::string error;
    if (!OpenKeptFolder(programFolder, false, kept, error) ||
        !platform::OpenPrivateFolder(kept.Fd(), release.name, false, folder, error))
        throw RinnovoError("La versione conservata \"" + release.name + "\" non è leggibile: " + error);
    // Every file is written beside its place before any is replaced.
    struct Staged {
        // Refers into the caller's release, which must therefore outlive the staging list.
        const KeptFile& file;
        std::string temporary;
    };
    // A rollback that was killed left the files it was writing beside their places.
    std::set<std::string> places;
    for (const KeptFile& file : release.files)
        places.insert(FolderOfPath(file.path));
    // Leftovers are cleared only in folders that pass the check. The others are left alone here,
    // and the staging loop raises if a file is to go there.
    for (const std::string& place : places)
        if (platform::CheckTrustedFolder(place, platform::FolderUse::WrittenIn).kind ==
            platform::TrustProblem::Kind::None)
            platform::RemoveLeftoverPartFiles(place);
    std::vector<Staged> staged;
    // Deletes the staged files when an exception leaves the function during staging. It is
    // declared after `staged` and so destroyed before it, while the list can still be read.
    // Setting `renamed` turns the deletion off.
    struct Leftovers {
        std::vector<Staged>& staged;
        bool renamed = false;
        ~Leftovers() {
            if (!renamed)
                for (const Staged& entry : staged)
                    std::remove(entry.temporary.c_str());
        }
    } leftovers{staged};
    for (const KeptFile& file : release.files) {
        if (IsUpdaterPath(programFolder, file.path))
            continue;
        // Root writes there: the folder must be one nobody else can change.
        std::string place = FolderOfPath(file.path);
        // Checked while staging, before the first rename, so one refused folder ends the rollback
        // with every program file as it was.
        platform::TrustProblem trust = platform::CheckTrustedFolder(place, platform::FolderUse::WrittenIn);
        if (trust.kind != platform::TrustProblem::Kind::None)
            throw RinnovoError(platform::FolderRefusalText(trust, "cartella \"" + place + "\"") +
                               " Il file " + Quoted(file.path) + " non viene ripristinato.");
        putBack.push_back(file.path);
        platform::FileStamp keptStamp, inPlace;
        std::string problem;
        // The same device and inode mean that the file in place is the kept copy itself, so there
        // is nothing to write; it has been added to the list above all the same.
        if (platform::StampIn(folder.Fd(), file.copy, keptStamp, problem) &&
            platform::StampOf(file.path, inPlace, problem) && keptStamp.device == inPlace.device &&
            keptStamp.inode == inPlace.inode)
            continue; // back already: a rollback cut short put it there
        std::string temporary;
        if (!platform::StageKeptFile(folder.Fd(), file.copy, file.path, temporary, problem))
            throw RinnovoError("Impossibile scrivere " + Quoted(file.path) + ": " + problem +
                               ". Nessun file è stato sostituito.");
        staged.push_back({file, temporary});
    }
    // Each rename swaps one file in a single step, but the series is not undone: if the third
    // fails, the first two stay replaced. Hence the release must not be deleted until this
    // function has returned.
    for (const Staged& entry : staged) {
        if (std::rename(entry.temporary.c_str(), entry.file.path.c_str()) != 0) {
            // Saved before anything else runs, since building the message may change errno.
            int code = errno;
            leftovers.renamed = true;
            throw RinnovoError("Impossibile sostituire " + Quoted(entry.file.path) + ": " +
                               std::string(std::strerror(code)));
        }
    }
    leftovers.renamed = true;
    std::set<std::string> folders;
    for (const Staged& entry : staged)
        folders.insert(entry.file.path);
    // A rename is sure to survive a power loss only once the folder holding the name has been
    // synced.
    for (const std::string& path : folders)
        platform::SyncFolderOf(path);
}

// Call this only after PutBackKeptRelease has returned, since it deletes the copies. The note is
// written before the removal: a run that dies in between leaves behind the release's name and the
// lock's mark, from which MarkRollbackFinished can complete the work.
void ConcludeRollback(const std::string& programFolder, const KeptRelease& release, int64_t now,
                      const SuiteLockMark& lock) {
    platform::HeldFolder kept;
    std::string error;
    if (!OpenKeptFolder(programFolder, false, kept, error))
        throw RinnovoError("La cartella " + std::string(kPreviousReleaseFolder) +
                           " non è leggibile: " + error);
    nlohmann::json note = {{"release", release.name},
                           {"at", UtcTimeText(now)},
                           {"finished", false},
                           {"lock", {{"device", lock.device}, {"inode", lock.inode}, {"token", lock.token}}}};
    if (!platform::WriteFileIn(kept.Fd(), kRolledBackFile, note.dump(), error))
        throw RinnovoError("Impossibile scrivere " + std::string(kRolledBackFile) + ": " + error);
    // The record goes first: a removal cut short leaves no release that names missing copies.
    platform::HeldFolder folder;
    // Not being able to open the folder is no error yet; the removal below decides whether the
    // call fails.
    if (platform::OpenPrivateFolder(kept.Fd(), release.name, false, folder, error))
        unlinkat(folder.Fd(), kRecordFile, 0);
    if (!platform::RemoveFolderIn(kept.Fd(), release.name))
        throw RinnovoError("Impossibile eliminare la versione conservata \"" + release.name + "\"");
    platform::SyncFolder(kept.Fd());
}

namespace {

// The note's state, with the release it names and the note itself.
RollbackNote ReadNoteIn(const std::string& programFolder, int keptFolder, std::string& release,
                        nlohmann::json& note) {
    std::string bytes, error;
    release.clear();
    if (!platform::ReadFileIn(keptFolder, kRolledBackFile, bytes, error))
        return RollbackNote::None;
    try {
        note = nlohmann::json::parse(bytes);
        release = note.at("release").get<std::string>();
        // A note without the "finished" field counts as finished, so the lock is looked for only
        // when the field says false.
        if (note.value("finished", true))
            return RollbackNote::Finished;
        // A note without the lock's mark cannot tell its lock from another run's.
        SuiteLockMark lock;
        if (note.contains("lock")) {
            const nlohmann::json& mark = note.at("lock");
            lock = {mark.at("device").get<uint64_t>(), mark.at("inode").get<uint64_t>(),
                    mark.at("token").get<std::string>()};
        }
        // For an unfinished note the lock on disk decides: the marked one still there gives
        // LockOwed, none gives LockGone, and a different one gives Stale, as the note then speaks
        // of an earlier run.
        switch (FindMarkedLock(programFolder, lock)) {
        case MarkedLock::Standing:
            return RollbackNote::LockOwed;
        case MarkedLock::Gone:
            return RollbackNote::LockGone;
        case MarkedLock::Replaced:
            return RollbackNote::Stale;
        }
    } catch (const nlohmann::json::exception&) {
    }
    // Reached by a malformed note too, whose release name may already have been read; it is
    // cleared so that None never comes with a name.
    release.clear();
    return RollbackNote::None;
}

} // namespace

// Closes an unfinished note, first removing what is left of the release it names. With no kept
// folder, no readable note or one already finished it does nothing, so it can be called
// repeatedly.
void MarkRollbackFinished(const std::string& programFolder) {
    platform::HeldFolder kept;
    std::string error, name;
    nlohmann::json note;
    if (!OpenKeptFolder(programFolder, false, kept, error))
        return;
    // The name comes from the note's text, so it is used below only if it is a single folder name:
    // a slash or ".." would lead the removal out of the kept folder. For a stale note the release
    // folder is left alone.
    RollbackNote state = ReadNoteIn(programFolder, kept.Fd(), name, note);
    if (state == RollbackNote::None || state == RollbackNote::Finished)
        return;
    // A note being written when the rollback was killed.
    platform::RemoveLeftoverPartFiles(programFolder + kPreviousReleaseFolder);
    // What a removal cut short left of the release put back.
    if (state != RollbackNote::Stale && !name.empty() && name.find('/') == std::string::npos && name != "." &&
        name != "..")
        platform::RemoveFolderIn(kept.Fd(), name);
    // Changed last, after the removal, so that a call cut short leaves the note open and the next
    // one cleans again. Only this field changes; release, time and lock mark stay as read.
    note["finished"] = true;
    platform::WriteFileIn(kept.Fd(), kRolledBackFile, note.dump(), error);
}

// Opens the kept folder without creating it, and a missing one reads as None with an empty release
// name.
RollbackNote ReadRollbackNote(const std::string& programFolder, std::string& release) {
    platform::HeldFolder kept;
    std::string error;
    nlohmann::json note;
    release.clear();
    if (!OpenKeptFolder(programFolder, false, kept, error))
        return RollbackNote::None;
    return ReadNoteIn(programFolder, kept.Fd(), release, note);
}

// Names the release for finished, unfinished and stale notes alike; `finished`, which may be null,
// is true only for the first of these. An empty name means that there is no readable note.
std::string RolledBackRelease(const std::string& programFolder, bool* finished) {
    std::string release;
    RollbackNote state = ReadRollbackNote(programFolder, release);
    if (finished)
        *finished = state == RollbackNote::Finished;
    return release;
}

void ForgetRollback(const std::string& programFolder) {
    platform::HeldFolder kept;
    std::string error;
    // A missing folder or note is no error, as there is then nothing to forget, and the outcome is
    // not reported.
    if (OpenKeptFolder(programFolder, false, kept, error))
        unlinkat(kept.Fd(), kRolledBackFile, 0);
}
