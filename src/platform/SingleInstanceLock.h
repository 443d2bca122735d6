#pragma once

#include <memory>
#include <string>

// The single-instance lock of the wizard, in place of a named mutex: an exclusive flock on
// "<name>.lock" in a folder where only the running user can create files, so that no other
// user can take the lock first and keep the updater from starting: $XDG_RUNTIME_DIR when it is
// such a folder of the running user, else /run for root; never a shared folder such as /tmp.
// The system drops the lock when the process ends, however it ends, so a crashed wizard never
// blocks the next one.
namespace platform {

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Returns the held lock, or nothing when another process holds it already (or, for a
    // plain user without a private $XDG_RUNTIME_DIR, when there is no place for it).
    static std::unique_ptr<SingleInstanceLock> TryAcquire(const std::string& name);

    // Empty when there is no place for the lock.
    static std::string LockFilePath(const std::string& name);

private:
    explicit SingleInstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace platform
