#pragma once

#include <memory>
#include <optional>
#include <string>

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
    // when no pipe can be made. The stop handlers (platform/StopSignals.h) are installed here,
    // before any process of the run is started: a stop from now on is passed on by Wait.
    static std::unique_ptr<RunResultReader> Open();
    ~RunResultReader();
    RunResultReader(const RunResultReader&) = delete;
    RunResultReader& operator=(const RunResultReader&) = delete;

    // Closes this process's writing end and waits until every process of the run has ended.
    // A stop (SIGINT, SIGTERM, SIGHUP) received since Open is passed on to the process that took
    // the run over last, so that Ctrl-C stops the wizard, and to every process that takes it
    // over afterwards: a stop that comes while one process hands the run to the next reaches
    // the next one. The run's exit code, or nothing.
    std::optional<int> Wait();

    // The stop signal received, 0 for none.
    int StopReceived() const { return m_stop; }
    // True when a process other than this one took the run over last: without it, nothing
    // could have been told of a stop received.
    bool TakenOverByAnother() const { return m_lastRunner > 0 && m_lastRunner != m_self; }

private:
    RunResultReader(int readFd, int writeFd);
    // Takes a stop received and passes it on.
    void ServeStop();
    void ReadLine(const std::string& line, std::optional<int>& code);

    int m_read;
    int m_write;
    int m_self;
    int m_stop = 0;
    // The last process that took the run over, and the one a stop goes to: none once it gave
    // the run's result (it is ending, and its number may soon be another process's).
    int m_lastRunner = 0;
    int m_stopTarget = 0;
};

// The writing end this process inherited, -1 when it has none (or what the variable names is
// not the writing end of a pipe).
int RunResultDescriptor();

// Both write nothing without a writing end, and never raise a signal when the reader is gone.
void ReportRunTakenOver();
void ReportRunResult(int exitCode);

} // namespace platform
