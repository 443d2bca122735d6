#include "platform/FileIo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            error = SystemErrorText(errno);
            return false;
        }
        done += written;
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
    // Only a file of our own passes its mode on: a link or a file another user put in the
    // place (a shared folder) must not choose the mode of what is written there.
    struct stat old;
    mode_t mode = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == geteuid()
                      ? (old.st_mode & 07777)
                      : newFileMode;
    std::string folder = FolderOf(path);
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.tmp-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    auto fail = [&](int code) {
        error = SystemErrorText(code);
        close(fd);
        unlink(pattern.c_str());
        return false;
    };
    if (!WriteAll(fd, bytes, error)) {
        close(fd);
        unlink(pattern.c_str());
        return false;
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
        return fail(errno);
    if (close(fd) != 0) {
        error = SystemErrorText(errno);
        unlink(pattern.c_str());
        return false;
    }
    if (rename(pattern.c_str(), path.c_str()) != 0) {
        error = SystemErrorText(errno);
        unlink(pattern.c_str());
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
    std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        size_t length = std::strlen(entry->d_name);
        if (length >= extension.size() &&
            strcasecmp(entry->d_name + length - extension.size(), extension.c_str()) == 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info;
        if (lstat((base + name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            unlink((base + name).c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace platform

namespace platform {

bool CopyFileInPlace(const std::string& source, const std::string& target, std::string& error) {
    std::string bytes;
    if (ReadWholeFile(source, bytes, error) != ReadResult::Ok) {
        if (error.empty())
            error = SystemErrorText(ENOENT);
        return false;
    }
    struct stat info;
    mode_t mode = stat(source.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = SystemErrorText(errno);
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
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemErrorText(errno);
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
