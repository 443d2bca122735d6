#include "platform/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The embedded database engine runs threads of its own, and a signal may be served on any of
// them: the record is an atomic that needs no lock, safe in a handler and across threads.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_pipe[2] = {-1, -1};

void RecordStop(int signal) {
    int savedErrno = errno;
    g_pending.store(signal);
    if (g_pipe[1] >= 0) {
        char byte = 0;
        // A full pipe already says that a stop is pending.
        (void)!write(g_pipe[1], &byte, 1);
    }
    errno = savedErrno;
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void InstallStopSignalHandlers() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = RecordStop;
    // One handler at a time; calls under way go on, so that a stop is never mistaken for a
    // failure of what it interrupted.
    action.sa_mask = StopSignalSet();
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void RestoreDefaultStopHandlers() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

int PendingStopSignal() {
    return g_pending.load();
}

int TakeStopSignal() {
    // The pipe is emptied first: a stop that comes meanwhile is either taken below or leaves a
    // byte that wakes the next wait.
    if (g_pipe[0] >= 0) {
        char buffer[64];
        while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    return g_pending.exchange(0);
}

int StopSignalDescriptor() {
    return g_pipe[0];
}

} // namespace platform
