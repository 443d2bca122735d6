/*
 * Turns process ends and folder changes into readable descriptors and waits for them with poll.
 * Readable is the shared wait: WaitForExit uses it on a pidfd, and FolderWatch on its inotify
 * descriptor through ReadEvents. Limits become a fixed deadline at the start, so waits that are
 * interrupted or repeated do not extend them.
 */
#include "support/EventWaits.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll would take that as no limit at all. A limit beyond INT_MAX
    // milliseconds is cut to fit poll's int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// A readable descriptor within the limit.
bool Readable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        int got = poll(&ready, 1, MillisecondsUntil(deadline));
        if (got > 0)
            return true;
        // Only an interruption by a signal is retried, with the time that is left; 0 means the
        // deadline passed.
        if (got == 0 || errno != EINTR)
            return false;
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int PidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    int fd = PidFd(pid);
    if (fd < 0) {
        // Already reaped, or not ours: nothing to wait for.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        return std::nullopt;
    }
    bool ended = Readable(fd, Clock::now() + limit);
    close(fd);
    if (!ended)
        return std::nullopt;
    // The pidfd only tells that the process ended; waitpid fetches the status and reaps it. For a
    // process that is not a child it fails, and nothing is returned.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    return status;
}

int ExitCodeOf(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status = WaitForExit(pid, limit);
    if (!status) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that it does not stay behind as a zombie.
        waitpid(pid, nullptr, 0);
        return -2;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

FolderWatch::FolderWatch(const std::string& folder) {
    // Non-blocking, so that read returns at once on an empty queue and the waiting is left to
    // poll, which knows the deadline.
    m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(),
                                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0)
        throw std::runtime_error("Impossibile osservare la cartella " + folder);
}

FolderWatch::~FolderWatch() {
    close(m_fd);
}

bool FolderWatch::ReadEvents(Clock::time_point deadline,
                             const std::function<bool(const std::string&, uint32_t)>& seen) {
    for (;;) {
        alignas(inotify_event) char buffer[8192];
        // Reads before polling, so events queued since the watch was made are seen without a wait.
        ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!Readable(m_fd, deadline))
                return false;
            continue;
        }
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (seen(event->len ? std::string(event->name) : std::string(), event->mask))
                return true;
            // Records vary in length: len counts the name with its NUL padding and is 0 when there
            // is no name. A 16-byte header with a name padded to 16 bytes moves on by 32.
            at += sizeof(inotify_event) + event->len;
        }
    }
}

bool FolderWatch::WaitForEvent(const std::string& name, uint32_t mask, std::chrono::milliseconds limit) {
    return ReadEvents(Clock::now() + limit, [&](const std::string& entry, uint32_t events) {
        return entry == name && (events & mask);
    });
}

bool FolderWatch::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // A condition that already holds may cause no further event, so it is checked before any wait.
    if (condition())
        return true;
    return ReadEvents(Clock::now() + limit, [&](const std::string&, uint32_t) { return condition(); });
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
    size_t slash = path.find_last_of('/');
    // The watch is made before the file is first read; text written between a first read and a
    // later watch would go unnoticed. The folder is watched because the file may not exist yet.
    FolderWatch watch(slash == std::string::npos ? "." : path.substr(0, slash));
    return watch.WaitUntil([&] { return ReadAll(path).find(text) != std::string::npos; }, limit);
}
