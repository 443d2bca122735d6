#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a run did, noted as it goes where it happens, for the report support reads afterwards
// (Rinnovo-report.json).
struct RunRecord {
    // A database the run came to: its level then, and the last level it committed; neither when
    // its level could not be read. `error` says why the database was left behind its programs
    // (its level unreadable, a level row not written), empty when it was not.
    struct DatabaseLevels {
        std::string alias;
        std::optional<int32_t> from;
        std::optional<int32_t> to;
        std::string error;
    };

    std::vector<std::string> FilesReplaced; // local paths, in the order they were written
    std::vector<DatabaseLevels> Databases;
    std::vector<std::string> ServicesStopped; // service names (ServiceTable)
    std::vector<std::string> ServicesStarted;
    // The error that ended the run, as the operator was shown it; empty when none did.
    std::string Error;
    bool StoppedByOperator = false; // "Interrompi"
    bool UpdateRunEnded = false;    // "INIZIA" ran to the results page without an error
    bool UpdaterReplaced = false;   // the self-update put a new updater in place
    // --rollback: the files of the kept release put back, in their order, and whether every one is.
    bool Rollback = false;
    std::vector<std::string> FilesPutBack;
    bool RollbackEnded = false;
};
