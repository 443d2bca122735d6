#include "platform/FileIo.h"

#include "platform/DescriptorWrites.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string SystemErrorText(int error) {
    // The failures an operator can mend on the spot read in Italian.
    switch (error) {
    case ENOSPC:
        return "spazio su disco esaurito";
    case EDQUOT:
        return "quota del disco esaurita";
    default:
        return std::strerror(error);
    }
}

namespace {

// Writes every byte, going on after interruptions; the descriptor stays open.
bool WriteAll(int fd, const std::string& bytes, std::string& error) {
    if (WriteWhole(fd, bytes.data(), bytes.size()))
        return true;
    error = SystemErrorText(errno);
    return false;
}

// The folder of `path` opened as a descriptor, and the entry's name in it, so that every step on
// the entry goes through the one folder opened (the openat family).
struct EntryInFolder {
    int folder = -1;
    std::string name;
    ~EntryInFolder() {
        if (folder >= 0)
            close(folder);
    }
};

bool OpenFolderOf(const std::string& path, EntryInFolder& entry, std::string& error) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    entry.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entry.folder < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    return true;
}

} // namespace

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = SystemErrorText(errno);
        return ReadResult::Failed;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = SystemErrorText(errno);
            close(fd);
            return ReadResult::Failed;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    close(fd);
    return ReadResult::Ok;
}

bool CreateFolders(const std::string& path, mode_t mode, std::string& error) {
    if (path.empty())
        return true;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        error = path + ": " + SystemErrorText(ENOTDIR);
        return false;
    }
    std::string parent = FolderOf(path);
    if (!parent.empty() && parent != path && !CreateFolders(parent, mode, error))
        return false;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        error = path + ": " + SystemErrorText(errno);
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newFileMode,
                         std::string& error) {
    EntryInFolder target;
    if (!OpenFolderOf(path, target, error))
        return false;
    // Only a file of our own passes its mode on: a link or a file another user put in the
    // place (a shared folder) must not choose the mode of what is written there.
    struct stat old;
    mode_t mode = fstatat(target.folder, target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(old.st_mode) && old.st_uid == geteuid()
                      ? (old.st_mode & 07777)
                      : newFileMode;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = RandomName(".tmp-", 8);
        fd = openat(target.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    auto fail = [&](int code) {
        error = SystemErrorText(code);
        close(fd);
        unlinkat(target.folder, temporary.c_str(), 0);
        return false;
    };
    if (!WriteAll(fd, bytes, error)) {
        close(fd);
        unlinkat(target.folder, temporary.c_str(), 0);
        return false;
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
        return fail(errno);
    if (close(fd) != 0) {
        error = SystemErrorText(errno);
        unlinkat(target.folder, temporary.c_str(), 0);
        return false;
    }
    // The rename replaces what stands at the name, a link included, and never follows it.
    if (renameat(target.folder, temporary.c_str(), target.folder, target.name.c_str()) != 0) {
        error = SystemErrorText(errno);
        unlinkat(target.folder, temporary.c_str(), 0);
        return false;
    }
    return true;
}

} // namespace platform

namespace platform {

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool FolderExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
    std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    struct stat info;
    if (lstat((base + name).c_str(), &info) == 0)
        return base + name;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* entry = readdir(dir))
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = base + entry->d_name;
            break;
        }
    closedir(dir);
    return found;
}

int RemoveFilesWithExtension(const std::string& folder, const std::string& extension) {
    // The folder is entered once, by descriptor: a link in its place is not followed, and the
    // folder listed is the one the files are removed from.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        size_t length = std::strlen(entry->d_name);
        if (length >= extension.size() &&
            strcasecmp(entry->d_name + length - extension.size(), extension.c_str()) == 0)
            names.push_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info;
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            unlinkat(dirfd(dir), name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

} // namespace platform

namespace platform {

bool CopyOverIdleFile(const std::string& source, const std::string& target, std::string& error) {
    std::string bytes;
    if (ReadWholeFile(source, bytes, error) != ReadResult::Ok) {
        if (error.empty())
            error = SystemErrorText(ENOENT);
        return false;
    }
    struct stat info;
    mode_t mode = stat(source.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
    EntryInFolder copy;
    if (!OpenFolderOf(target, copy, error))
        return false;
    // A program running from the target refuses to be opened for writing (text file busy). The
    // open also keeps the old file from being started until it is gone. A link is not opened
    // (ELOOP) and a pipe without reader not waited for (ENXIO): both are only removed.
    int probe = openat(copy.folder, copy.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0 && errno != ENOENT && errno != ELOOP && errno != ENXIO) {
        error = SystemErrorText(errno);
        return false;
    }
    // Whatever stood there goes, a link or a second name of another file's bytes among them, and
    // the copy is a new file no one else has a name for.
    int fd = -1;
    if (unlinkat(copy.folder, copy.name.c_str(), 0) == 0 || errno == ENOENT)
        fd = openat(copy.folder, copy.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
    int code = errno;
    if (probe >= 0)
        close(probe);
    if (fd < 0) {
        error = SystemErrorText(code);
        return false;
    }
    if (!WriteAll(fd, bytes, error)) {
        close(fd);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    if (!ok)
        error = SystemErrorText(errno);
    if (close(fd) != 0 && ok) {
        error = SystemErrorText(errno);
        ok = false;
    }
    return ok;
}

} // namespace platform

namespace platform {

bool AppendToFile(const std::string& path, const std::string& bytes, std::string& error) {
    EntryInFolder file;
    if (!OpenFolderOf(path, file, error))
        return false;
    // What stands at the name and is not a regular file (a link, a pipe) is not written through:
    // it goes, and a new file takes its place.
    struct stat info;
    if (fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISDIR(info.st_mode) && unlinkat(file.folder, file.name.c_str(), 0) != 0 && errno != ENOENT) {
        error = SystemErrorText(errno);
        return false;
    }
    int fd = openat(file.folder, file.name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "non è un file normale";
        close(fd);
        return false;
    }
    if (!WriteAll(fd, bytes, error)) {
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    return true;
}

bool ChangeCurrentFolder(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

std::string CurrentFolder() {
    char folder[4096];
    return getcwd(folder, sizeof folder) ? folder : "";
}

bool CreateFolder(const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), mode) == 0;
}

bool ReadableByOthers(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH));
}

bool CopyPermissions(const std::string& model, const std::string& path, mode_t fallbackMode) {
    struct stat info;
    mode_t mode = stat(model.c_str(), &info) == 0 ? (info.st_mode & 0777) : fallbackMode;
    return chmod(path.c_str(), mode) == 0;
}

} // namespace platform
