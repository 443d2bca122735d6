#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// Waits on events, never on the clock: a program's end (a pidfd), a file written (inotify). The
// time limits only bound a hang, so they are generous: a loaded machine is slow, not stuck.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);

// A descriptor that becomes readable when the process ends (any process, not only a child), -1
// when it is gone. Debian 12's C library declares pidfd_open without C linkage: the system call
// is made directly.
int PidFd(pid_t pid);

// The wait status of a child of this process once it has ended (reaped), nothing when it has
// not ended within the limit.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit = kHangLimit);

// The exit code of a child once it has ended, -1 when a signal ended it; a child still running
// at the limit is killed (SIGKILL) and gives -2.
int ExitCodeOf(pid_t pid, std::chrono::milliseconds limit = kHangLimit);

// The events of one folder (inotify) from the moment the object is made.
class FolderWatch {
public:
    // Raises std::runtime_error when the folder cannot be watched.
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits for an event of `mask` (IN_CLOSE_WRITE, ...) on the entry `name` of the folder. An
    // event that came since the last wait counts.
    bool WaitForEvent(const std::string& name, uint32_t mask, std::chrono::milliseconds limit = kHangLimit);
    // Checks `condition` at once and again after each event of the folder, until it holds.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kHangLimit);

private:
    // Reads the events until `seen` accepts one; false at the limit.
    bool ReadEvents(std::chrono::steady_clock::time_point deadline,
                    const std::function<bool(const std::string&, uint32_t)>& seen);

    int m_fd = -1;
};

// Waits until the file (which need not exist yet) holds `text`.
bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds limit = kHangLimit);
