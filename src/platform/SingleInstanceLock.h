#pragma once

#include <memory>
#include <string>

// The single-instance lock of the wizard, in place of a named mutex: an exclusive flock on
// "<name>.lock" in $XDG_RUNTIME_DIR (or /tmp). The system drops the lock when the process
// ends, however it ends, so a crashed wizard never blocks the next one.
namespace platform {

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Returns the held lock, or nothing when another process holds it already.
    static std::unique_ptr<SingleInstanceLock> TryAcquire(const std::string& name);

    static std::string LockFilePath(const std::string& name);

private:
    explicit SingleInstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace platform
