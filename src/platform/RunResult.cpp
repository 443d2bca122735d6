#include "platform/RunResult.h"

#include "platform/HostInfo.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char kVariable[] = "RINNOVO_RESULT_FD";
// Above the standard descriptors and the exec report of a program started.
const int kLowestDescriptor = 10;

volatile std::sig_atomic_t g_forwardSignal = 0;

void Remember(int signal) {
    g_forwardSignal = signal;
}

// One line in one write: a pipe keeps writes of up to PIPE_BUF bytes whole, so the lines of
// several processes never mix. SIGPIPE, should the reader be gone, is held back and dropped.
void WriteLine(const std::string& line) {
    int fd = RunResultDescriptor();
    if (fd < 0)
        return;
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::optional<int> Number(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

} // namespace

std::unique_ptr<RunResultReader> RunResultReader::Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    // The writing end is inherited by the programs started; the reading end stays here.
    int writeFd = fcntl(fds[1], F_DUPFD, kLowestDescriptor);
    close(fds[1]);
    if (writeFd < 0) {
        close(fds[0]);
        return nullptr;
    }
    setenv(kVariable, std::to_string(writeFd).c_str(), 1);
    return std::unique_ptr<RunResultReader>(new RunResultReader(fds[0], writeFd));
}

RunResultReader::~RunResultReader() {
    close(m_read);
    if (m_write >= 0)
        close(m_write);
}

std::optional<int> RunResultReader::Wait() {
    close(m_write);
    m_write = -1;
    unsetenv(kVariable);
    struct sigaction action {};
    action.sa_handler = Remember;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    std::optional<int> code;
    pid_t runner = 0;
    std::string pending;
    for (;;) {
        // A stop that comes before a wizard took the run over waits for it.
        if (int signal = g_forwardSignal; signal && runner > 0 && runner != getpid()) {
            g_forwardSignal = 0;
            kill(runner, signal);
        }
        // A short wait, so that a signal that came just before it is passed on soon.
        pollfd ready{m_read, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        char buffer[512];
        ssize_t got = read(m_read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return code;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            std::optional<int> value = line.empty() ? std::nullopt : Number(line.substr(1));
            if (!value)
                continue;
            if (line[0] == '^') {
                runner = *value;
                code.reset();
            } else if (line[0] == '=') {
                code = *value;
            }
        }
    }
}

int RunResultDescriptor() {
    std::optional<int> fd = Number(EnvironmentValue(kVariable));
    if (!fd || *fd < kLowestDescriptor)
        return -1;
    struct stat info {};
    if (fstat(*fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    int flags = fcntl(*fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY ? *fd : -1;
}

void ReportRunTakenOver() {
    WriteLine("^" + std::to_string(getpid()) + "\n");
}

void ReportRunResult(int exitCode) {
    WriteLine("=" + std::to_string(exitCode) + "\n");
}

} // namespace platform
