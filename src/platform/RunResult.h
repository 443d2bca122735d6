#pragma once

#include <memory>
#include <optional>

// The result of an unattended run, carried back to the process the operator started. A run
// passes through several processes: the launcher, the wizard in the mirror copy and, after a
// self-update, a new launcher and a new wizard, each started detached by the one before. The
// first launcher makes a pipe and names its writing end in RINNOVO_RESULT_FD; every later
// process of the run inherits it (HandOverRun keeps it open), and the first launcher reads it
// until the last of them has ended. A process that takes the run over writes "^<pid>": a wizard
// as it starts, a launcher once it has copied the mirror, which it can only once the wizard
// before it has ended. The process that ends the run writes "=<code>". The run's exit code is the
// one written after the last take-over; none means the run ended without giving one.
namespace platform {

class RunResultReader {
public:
    // Makes the pipe and sets RINNOVO_RESULT_FD for the processes started from now on; nothing
    // when no pipe can be made.
    static std::unique_ptr<RunResultReader> Open();
    ~RunResultReader();
    RunResultReader(const RunResultReader&) = delete;
    RunResultReader& operator=(const RunResultReader&) = delete;

    // Closes this process's writing end and waits until every process of the run has ended.
    // SIGINT, SIGTERM and SIGHUP received meanwhile are passed on to the process that took the
    // run over last, so that Ctrl-C stops the wizard. The run's exit code, or nothing.
    std::optional<int> Wait();

private:
    RunResultReader(int readFd, int writeFd) : m_read(readFd), m_write(writeFd) {}
    int m_read;
    int m_write;
};

// The writing end this process inherited, -1 when it has none (or what the variable names is
// not the writing end of a pipe).
int RunResultDescriptor();

// Both write nothing without a writing end, and never raise a signal when the reader is gone.
void ReportRunTakenOver();
void ReportRunResult(int exitCode);

} // namespace platform
