/*
 * Walks the numeric entries of /proc and hands each file that another process holds open or maps
 * to a callback. VisitHeldFiles drives one ProcessVisit over the processes. For each, the
 * descriptors go first and leave the set of files they named, which the mappings pass then leaves
 * out. The flags refused and stopped last for the whole scan and decide its result.
 * ReadDescriptorInfo stands apart: it reads the flags and locks of one descriptor, such as one a
 * visit reported.
 */
#include "platform/ProcessFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

using FileKey = std::pair<uint64_t, uint64_t>; // device, inode

// Only a denial of permission counts against the scan; other errors, such as ENOENT for a process
// that has ended, do not.
bool Refused(int error) {
    return error == EACCES || error == EPERM;
}

// Reads a whole /proc text; gives 0 or the errno of the failure.
int ReadProcText(const std::string& path, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[8192];
    ssize_t got;
    // A single read may give only part of the text, so reading goes on until it gives 0 or fails.
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    // errno is saved before close, which could overwrite it.
    int error = got < 0 ? errno : 0;
    close(fd);
    return error;
}

struct ProcessVisit {
    // Held by reference, so the callback must outlive this object.
    const std::function<bool(const HeldFile&)>& visit;
    bool refused = false;
    bool stopped = false;

    void Process(int processId) {
        std::string base = "/proc/" + std::to_string(processId);
        std::set<FileKey> described;
        if (!Descriptors(processId, base, described))
            return;
        Mappings(processId, base, described);
    }

    // Gives false only when the callback asked to stop. A folder that cannot be opened still gives
    // true, so the mappings are tried as well.
    bool Descriptors(int processId, const std::string& base, std::set<FileKey>& described) {
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds) {
            refused = refused || Refused(errno);
            return true;
        }
        while (dirent* entry = readdir(fds)) {
            // Skips "." and "..", the entries that are not descriptor numbers.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            std::string link = base + "/fd/" + entry->d_name;
            char target[PATH_MAX];
            // readlink adds no final NUL, so the path is later taken by its length.
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length < 0) {
                refused = refused || Refused(errno);
                continue;
            }
            if (length == 0 || target[0] != '/')
                continue; // a socket, a pipe, an anonymous inode
            struct stat info;
            // stat through the /proc link reaches the open file itself, even if another file has
            // taken its path since.
            if (stat(link.c_str(), &info) != 0 || info.st_nlink == 0)
                continue; // closed meanwhile, or deleted
            HeldFile held;
            held.processId = processId;
            held.descriptor = std::atoi(entry->d_name);
            held.path.assign(target, static_cast<size_t>(length));
            held.device = info.st_dev;
            held.inode = info.st_ino;
            described.insert({held.device, held.inode});
            if (!visit(held)) {
                // Leaves the loop instead of returning, so that the folder is still closed.
                stopped = true;
                break;
            }
        }
        closedir(fds);
        return !stopped;
    }

    void Mappings(int processId, const std::string& base, const std::set<FileKey>& described) {
        std::string text;
        int error = ReadProcText(base + "/maps", text);
        if (error != 0) {
            refused = refused || Refused(error);
            return;
        }
        // A file is mapped several times (code, data): one entry, writable if any mapping is.
        std::vector<HeldFile> mapped;
        // Keeps positions in mapped, not pointers, because emplace_back may move the elements.
        std::map<FileKey, size_t> indexOf;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // address perms offset major:minor inode path
            char perms[8] = {};
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            int pathAt = 0;
            // The count of 4 covers perms, major, minor and inode, since %n is not counted.
            // "7f00-7f10 r-xp 00000000 08:01 131 /lib/x.so" gives 8, 1, 131 and the position of
            // the slash; anonymous memory has inode 0 and is skipped.
            if (std::sscanf(line.c_str(), "%*s %7s %*s %x:%x %llu %n", perms, &major, &minor, &inode,
                            &pathAt) < 4 ||
                inode == 0 || pathAt <= 0 || static_cast<size_t>(pathAt) >= line.size() ||
                line[pathAt] != '/')
                continue;
            std::string path = line.substr(static_cast<size_t>(pathAt));
            static const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                continue;
            // makedev gives the form st_dev has, so the key can be compared with those from the
            // descriptors.
            FileKey key{makedev(major, minor), inode};
            if (described.count(key))
                continue;
            // Writes reach the file only through a shared mapping: "rw-s" counts, "rw-p" is a
            // private copy and does not.
            bool writable = perms[1] == 'w' && perms[3] == 's';
            // When the key is already there, emplace changes nothing and at leads to the entry of
            // the first mapping.
            auto [at, added] = indexOf.emplace(key, mapped.size());
            if (added) {
                HeldFile& held = mapped.emplace_back();
                held.processId = processId;
                held.path = path;
                held.device = key.first;
                held.inode = key.second;
            }
            mapped[at->second].sharedWritableMapping = mapped[at->second].sharedWritableMapping || writable;
        }
        // Visiting waits until all lines are read, as a later line may still set the writable
        // flag.
        for (const HeldFile& held : mapped)
            if (!visit(held)) {
                stopped = true;
                return;
            }
    }
};

} // namespace

ProcessScan VisitHeldFiles(const std::function<bool(const HeldFile&)>& visit) {
    const int self = getpid();
    struct stat ownEntry;
    // The own entry must be visible, or a /proc that is not mounted would pass for a machine
    // without processes.
    if (stat(("/proc/" + std::to_string(self)).c_str(), &ownEntry) != 0)
        return ProcessScan::Unavailable;
    DIR* proc = opendir("/proc");
    if (!proc)
        return ProcessScan::Unavailable;
    ProcessVisit scan{visit};
    while (!scan.stopped) {
        dirent* entry = readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        int processId = std::atoi(entry->d_name);
        if (processId != self)
            scan.Process(processId);
    }
    closedir(proc);
    // A scan the callback stopped is Complete even after a refusal, since the caller wanted no
    // more.
    if (!scan.stopped && scan.refused && geteuid() != 0)
        return ProcessScan::AccessDenied;
    return ProcessScan::Complete;
}

DescriptorInfo ReadDescriptorInfo(int processId, int descriptor) {
    DescriptorInfo info;
    std::string text;
    if (ReadProcText("/proc/" + std::to_string(processId) + "/fdinfo/" + std::to_string(descriptor), text) !=
        0)
        return info;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("flags:", 0) == 0) {
            // The flags are written in octal: "02001" gives 1025. strtol skips the tab before
            // them.
            info.flags = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
            info.known = true;
        } else if (line.rfind("lock:", 0) == 0) {
            // "lock:\t1: POSIX  ADVISORY  WRITE ...": a lease (LEASE, DELEG) is no lock.
            char type[16] = {};
            if (std::sscanf(line.c_str() + 5, " %*d: %15s", type) == 1 && std::strcmp(type, "LEASE") != 0 &&
                std::strcmp(type, "DELEG") != 0)
                ++info.locks;
        }
    }
    return info;
}

} // namespace platform
