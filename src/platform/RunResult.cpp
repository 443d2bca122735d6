#include "platform/RunResult.h"

#include "platform/HostInfo.h"
#include "platform/StopSignals.h"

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
    InstallStopSignalHandlers();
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

RunResultReader::RunResultReader(int readFd, int writeFd)
    : m_read(readFd), m_write(writeFd), m_self(getpid()) {}

RunResultReader::~RunResultReader() {
    close(m_read);
    if (m_write >= 0)
        close(m_write);
}

void RunResultReader::ServeStop() {
    int signal = TakeStopSignal();
    if (!signal)
        return;
    m_stop = signal;
    if (m_stopTarget > 0 && m_stopTarget != m_self)
        kill(m_stopTarget, signal);
}

void RunResultReader::ReadLine(const std::string& line, std::optional<int>& code) {
    std::optional<int> value = line.empty() ? std::nullopt : Number(line.substr(1));
    if (!value)
        return;
    if (line[0] == '^') {
        m_lastRunner = m_stopTarget = *value;
        code.reset();
        // The run was stopped before this process took it over: it is told at once. It put
        // its handlers in place before it announced itself.
        if (m_stop && m_stopTarget != m_self)
            kill(m_stopTarget, m_stop);
    } else if (line[0] == '=') {
        code = *value;
        m_stopTarget = 0;
    }
}

std::optional<int> RunResultReader::Wait() {
    close(m_write);
    m_write = -1;
    unsetenv(kVariable);

    std::optional<int> code;
    std::string pending;
    for (;;) {
        ServeStop();
        // The stop handlers write on their own pipe: a stop wakes this wait at once.
        pollfd ready[2] = {{m_read, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
        if (poll(ready, ready[1].fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return code;
        }
        if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[512];
        ssize_t got = read(m_read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ServeStop();
            return code;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            ReadLine(pending.substr(0, end), code);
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
