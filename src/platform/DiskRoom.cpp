/*
 * Climbs from the path to the nearest ancestor stat finds, then reads device and free space from
 * that same place.
 */
#include "platform/DiskRoom.h"

#include "platform/FileIo.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

bool ReadFileSystemRoom(const std::string& path, FileSystemRoom& room, std::string& error) {
    std::string probe = path;
    struct stat info {};
    while (stat(probe.c_str(), &info) != 0) {
        // Searching from before the last character passes over a trailing slash: "/a/b/" gives
        // "/a", not "/a/b" again.
        size_t slash = probe.find_last_of('/', probe.size() > 1 ? probe.size() - 2 : 0);
        if (errno != ENOENT || slash == std::string::npos) {
            error = "\"" + path + "\": " + SystemErrorText(errno);
            return false;
        }
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    struct statvfs space {};
    if (statvfs(probe.c_str(), &space) != 0) {
        error = "\"" + probe + "\": " + SystemErrorText(errno);
        return false;
    }
    room.device = info.st_dev;
    // Widened first, so that blocks times block size is computed in 64 bits.
    room.freeBytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    return true;
}

} // namespace platform
