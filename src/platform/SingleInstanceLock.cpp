#include "platform/SingleInstanceLock.h"

#include "platform/HostInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::string SingleInstanceLock::LockFilePath(const std::string& name) {
    std::string folder = EnvironmentValue("XDG_RUNTIME_DIR");
    if (folder.empty())
        folder = "/tmp";
    return folder + "/" + name + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::TryAcquire(const std::string& name) {
    std::string path = LockFilePath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd));
}

SingleInstanceLock::~SingleInstanceLock() {
    close(m_fd);
}

} // namespace platform
