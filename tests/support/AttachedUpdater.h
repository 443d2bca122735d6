#pragma once

#include <string>
#include <sys/types.h>

// A second updater attached to a database, in a process of its own (support/other-updater): its
// executable is named like the updater's mirror copy, as a run on another computer would show on
// the database server. Attached once the constructor returns (or it raises std::runtime_error);
// detached and ended when the object goes.
class AttachedUpdater {
public:
    explicit AttachedUpdater(const std::string& database, const std::string& user,
                             const std::string& password);
    ~AttachedUpdater();
    AttachedUpdater(const AttachedUpdater&) = delete;
    AttachedUpdater& operator=(const AttachedUpdater&) = delete;

    pid_t Pid() const { return m_pid; }
    // Detaches and waits for the process to end.
    void Stop();

private:
    pid_t m_pid = -1;
    int m_input = -1; // the process's standard input: it detaches when this closes
};
