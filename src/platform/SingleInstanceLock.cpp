/*
 * Takes a per-name lock file with a non-blocking flock and ties the lock to the descriptor that
 * the returned object owns.
 */
#include "platform/SingleInstanceLock.h"

#include "platform/HostInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder only the running user (or root) can create files in.
bool PrivateFolder(const std::string& folder) {
    struct stat info;
    // Mode 0700 passes, 0775 fails on the group write bit; a relative path is turned down.
    return !folder.empty() && folder[0] == '/' && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string SingleInstanceLock::LockFilePath(const std::string& name) {
    std::string folder = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!PrivateFolder(folder))
        folder = geteuid() == 0 ? "/run" : "";
    return folder.empty() ? "" : folder + "/" + name + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::TryAcquire(const std::string& name) {
    std::string path = LockFilePath(name);
    if (path.empty())
        return nullptr;
    // Close-on-exec matters: a program started from here would otherwise inherit the descriptor
    // and keep the lock after this process ends.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd));
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing releases the lock. The file stays, since removing it could let two processes lock
    // different files under one name.
    close(m_fd);
}

} // namespace platform
