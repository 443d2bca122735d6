/*
 * Keeps files in folders held open by descriptor and brings them back, with helpers to stamp,
 * hash, read, write, list and delete what is there. KeepFileIn links a file into a folder, or
 * copies it across file systems, and StageKeptFile does the reverse under a temporary name beside
 * the target. Entries are addressed as a folder descriptor and a name, so renaming the folder's
 * path meanwhile does not redirect the work. Failures come back as false, mostly with an Italian
 * text in `error`.
 */
#include "platform/KeptFiles.h"

#include "platform/DescriptorWrites.h"
#include "platform/FileIo.h"
#include "platform/Sha256.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr size_t ChunkSize = 256 * 1024;

// Six random letters after the prefix the extraction's temporary files have, so that one left by
// a killed process is cleared as theirs are.
std::string PartName() {
    return RandomName(".rinnovo-part-", 6);
}

// Returns false so that a caller can report and leave in one statement. `code` is passed by value,
// which fixes errno before the text is built.
bool Fail(std::string& error, const std::string& what, int code) {
    error = what + ": " + SystemErrorText(code);
    return false;
}

struct PathInFolder {
    HeldFolder folder;
    std::string name;
};

// Splits at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "."
// and "b". O_NOFOLLOW refuses a link as the folder itself, while links earlier in the path are
// still followed.
bool OpenFolderOfPath(const std::string& path, PathInFolder& entry, std::string& error) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cartella \"" + folder + "\"", errno);
    entry.folder = HeldFolder(fd);
    return true;
}

// Copies an open regular file into a new entry of `folder` with its bytes, mode and times.
bool CopyInto(int source, int folder, const std::string& name, std::string& error) {
    struct stat info;
    if (fstat(source, &info) != 0)
        return Fail(error, "lettura", errno);
    // O_EXCL makes an existing entry an error instead of overwriting it. Mode 0600 keeps other
    // users out while the content is incomplete; the source's mode is set at the end.
    int target = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0)
        return Fail(error, "\"" + name + "\"", errno);
    // Drops the half-written entry. The error code comes in as an argument because close and
    // unlinkat may change errno.
    auto failed = [&](int code) {
        close(target);
        unlinkat(folder, name.c_str(), 0);
        return Fail(error, "\"" + name + "\"", code);
    };
    std::vector<char> buffer(ChunkSize);
    for (;;) {
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        if (got == 0)
            break;
        if (!WriteWhole(target, buffer.data(), static_cast<size_t>(got)))
            return failed(errno);
    }
    // A process without the right to give files away gets EPERM; the copy then keeps the process's
    // own user and is still accepted.
    if (fchown(target, info.st_uid, info.st_gid) != 0 && errno != EPERM)
        return failed(errno);
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    // The times are set after the last write, since writing would renew the modification time. The
    // mask keeps the plain permission bits: 04755 becomes 0755. The fsync comes last so that it
    // covers content, mode and times.
    if (fchmod(target, info.st_mode & 0777) != 0 || futimens(target, times) != 0 || fsync(target) != 0)
        return failed(errno);
    // A late write error can show up at close. The descriptor must not be closed a second time, so
    // `failed` is not used here.
    if (close(target) != 0) {
        int code = errno;
        unlinkat(folder, name.c_str(), 0);
        return Fail(error, "\"" + name + "\"", code);
    }
    return true;
}

// A hard link of `sourceName` in `sourceFolder` as `name` in `folder`, or a copy across file
// systems.
bool LinkOrCopy(int sourceFolder, const std::string& sourceName, int folder, const std::string& name,
                bool& copied, std::string& error) {
    copied = false;
    // A link takes no extra space, but both names are then one file: writing into either in place
    // changes both, while replacing one by a rename leaves the other as it was.
    if (linkat(sourceFolder, sourceName.c_str(), folder, name.c_str(), 0) == 0)
        return true;
    // EXDEV means the two folders lie on different file systems, the one case where a copy can
    // help. Other errors, such as a name already taken, are reported.
    if (errno != EXDEV)
        return Fail(error, "\"" + sourceName + "\"", errno);
    // O_NONBLOCK keeps the open from waiting for a writer if the entry is a named pipe; the check
    // on the open descriptor then turns away what is not a regular file.
    int source = openat(sourceFolder, sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return Fail(error, "\"" + sourceName + "\"", errno);
    struct stat info;
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(source);
        return Fail(error, "\"" + sourceName + "\"", EINVAL);
    }
    copied = true;
    bool done = CopyInto(source, folder, name, error);
    close(source);
    return done;
}

} // namespace

HeldFolder::~HeldFolder() {
    if (m_fd >= 0)
        close(m_fd);
}

// The source is left with -1, so the descriptor has one owner and is closed once.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    // Moving an object onto itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool OpenFolder(const std::string& path, HeldFolder& folder, std::string& error) {
    std::string plain = path;
    // With a trailing slash the system would follow a link despite O_NOFOLLOW, so "dir/" is opened
    // as "dir". The size test keeps "/" itself.
    while (plain.size() > 1 && plain.back() == '/')
        plain.pop_back();
    int fd = open(plain.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cartella \"" + plain + "\"", errno);
    folder = HeldFolder(fd);
    return true;
}

// Opens a folder that must belong to the effective user and be closed to others. False with an
// empty `error` means the folder is missing and `create` was not set; other failures fill in the
// text.
bool OpenPrivateFolder(int parent, const std::string& name, bool create, HeldFolder& folder,
                       std::string& error) {
    error.clear();
    // An existing entry is no failure here; the open and the checks below decide whether it will
    // do.
    if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, "impossibile creare la cartella \"" + name + "\"", errno);
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !create)
            return false;
        // A link, or a file, where the folder should be.
        return Fail(error, "la cartella \"" + name + "\" non può essere aperta", errno);
    }
    // Owner and mode are checked on the open descriptor, so they concern the very folder that is
    // handed out. An early return closes it through `held`, and `folder` changes only after the
    // checks pass.
    HeldFolder held(fd);
    struct stat info;
    if (fstat(fd, &info) != 0)
        return Fail(error, "la cartella \"" + name + "\" non può essere letta", errno);
    if (info.st_uid != geteuid()) {
        error =
            "la cartella \"" + name + "\" appartiene a un altro utente (sudo chown root \"" + name + "\")";
        return false;
    }
    // An existing folder with mode 0755 is narrowed to 0700 and accepted.
    if ((info.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0)
        return Fail(error, "la cartella \"" + name + "\" non può essere riservata", errno);
    folder = std::move(held);
    return true;
}

// False with an empty `error` means that there is no such entry or that it is not a regular file,
// a link included; a text means the lookup itself failed.
bool StampIn(int folder, const std::string& name, FileStamp& stamp, std::string& error) {
    error.clear();
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        return Fail(error, "\"" + name + "\"", errno);
    }
    if (!S_ISREG(info.st_mode))
        return false;
    // A hard link shares all five values with its original, while a copy on another file system
    // differs in the device.
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    return true;
}

bool StampOf(const std::string& path, FileStamp& stamp, std::string& error) {
    // AT_FDCWD resolves a relative path against the current folder; an absolute path ignores it.
    return StampIn(AT_FDCWD, path, stamp, error);
}

bool KeepFileIn(const std::string& sourcePath, int folder, const std::string& name, bool& copied,
                std::string& error) {
    PathInFolder source;
    if (!OpenFolderOfPath(sourcePath, source, error))
        return false;
    // An entry already called `name` is not replaced: the call fails.
    return LinkOrCopy(source.folder.Fd(), source.name, folder, name, copied, error);
}

// Puts the kept file beside the target under a random name and returns that path. The target
// itself is not touched. Being in the same folder, the new entry can take the target's place by a
// rename, without crossing file systems.
bool StageKeptFile(int folder, const std::string& name, const std::string& targetPath,
                   std::string& temporaryPath, std::string& error) {
    PathInFolder target;
    if (!OpenFolderOfPath(targetPath, target, error))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string part = PartName();
        bool copied = false;
        if (LinkOrCopy(folder, name, target.folder.Fd(), part, copied, error)) {
            // Makes the new name durable before the caller hears of success.
            if (!SyncFolder(target.folder.Fd()))
                return Fail(error, "\"" + targetPath + "\"", errno);
            size_t slash = targetPath.find_last_of('/');
            // Keeps the caller's spelling of the folder: for "/opt/app/x" the result starts with
            // "/opt/app/", and for "x" it is the bare temporary name.
            temporaryPath = (slash == std::string::npos ? "" : targetPath.substr(0, slash + 1)) + part;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// `size` counts the bytes that went into the hash, so the two belong together even if the file's
// length changes meanwhile. On a read error `size` holds a partial count and `sha256` is left as
// it was.
bool HashIn(int folder, const std::string& name, std::string& sha256, uint64_t& size, std::string& error) {
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "\"" + name + "\"", errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Fail(error, "\"" + name + "\"", EINVAL);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::vector<char> buffer(ChunkSize);
    size = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            close(fd);
            return Fail(error, "\"" + name + "\"", code);
        }
        if (got == 0)
            break;
        hash.Add(buffer.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    close(fd);
    sha256 = HexDigest(hash.Finish());
    return true;
}

// When the open fails `bytes` keeps its old content; when a later read fails it holds the part
// read so far. Use it after true only.
bool ReadFileIn(int folder, const std::string& name, std::string& bytes, std::string& error) {
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "\"" + name + "\"", errno);
    bytes.clear();
    char buffer[16384];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int code = errno;
            close(fd);
            return Fail(error, "\"" + name + "\"", code);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// Writes a temporary entry and renames it over `name`, so a reader finds the old content or the
// new, not a mixture. The replaced file is a new one with mode 0600, and other hard links to the
// old file keep the old content.
bool WriteFileIn(int folder, const std::string& name, const std::string& bytes, std::string& error) {
    std::string part;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        part = PartName();
        fd = openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Fail(error, "\"" + name + "\"", errno);
    // The content must reach the disk before the rename, or a crash could leave `name` pointing at
    // an incomplete file.
    bool written = WriteWhole(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    int code = errno;
    // A close error counts only if writing went well; otherwise the earlier error in `code` is the
    // one to report.
    if (close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written || renameat(folder, part.c_str(), folder, name.c_str()) != 0) {
        if (written)
            code = errno;
        unlinkat(folder, part.c_str(), 0);
        return Fail(error, "\"" + name + "\"", code);
    }
    // The rename has already happened here, so false at this point does not mean that the old
    // content is still there.
    if (!SyncFolder(folder))
        return Fail(error, "\"" + name + "\"", errno);
    return true;
}

// Lists direct subfolders, without links to folders. A folder that cannot be listed gives an empty
// result, the same as one without subfolders.
std::vector<std::string> FoldersIn(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // open.
    int fd = dup(folder);
    if (fd < 0)
        return names;
    DIR* entries = fdopendir(fd);
    if (!entries) {
        close(fd);
        return names;
    }
    // The duplicate shares its read position with the original, so an earlier listing would leave
    // this one at the end.
    rewinddir(entries);
    while (const dirent* entry = readdir(entries)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            names.push_back(name);
    }
    closedir(entries);
    return names;
}

// Deletes a folder with all it holds, carrying on after a failure so that as much as possible
// goes. A folder that is already missing counts as removed.
bool RemoveFolderIn(int parent, const std::string& name) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    DIR* entries = fdopendir(fd);
    if (!entries) {
        close(fd);
        return false;
    }
    // The names are gathered first, because deleting entries during readdir can disturb the
    // listing.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.push_back(entryName);
    }
    bool removed = true;
    for (const std::string& entryName : names) {
        struct stat info;
        // Links are not followed: a link to a folder is unlinked as an entry, and what it points
        // to stays.
        if (fstatat(fd, entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            removed = RemoveFolderIn(fd, entryName) && removed;
        else if (unlinkat(fd, entryName.c_str(), 0) != 0)
            removed = false;
    }
    // The directory stream owns `fd` since fdopendir, so this closes both, and it must come after
    // the last use of `fd` above.
    closedir(entries);
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

// Syncing a file does not cover its name in the folder; a created or renamed entry needs this to
// outlast a crash.
bool SyncFolder(int folder) {
    return fsync(folder) == 0;
}

// Syncs the folder that holds `path`, not the file itself. The reason for a failure is dropped.
bool SyncFolderOf(const std::string& path) {
    PathInFolder entry;
    std::string error;
    return OpenFolderOfPath(path, entry, error) && SyncFolder(entry.folder.Fd());
}

} // namespace platform
