#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a run did, noted as it goes where it happens, for the report support reads afterwards
// (Rinnovo-report.json).
struct RunRecord {
    // A database the run read: its level then, and the last level it committed.
    struct DatabaseLevels {
        std::string alias;
        int32_t from = 0;
        int32_t to = 0;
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
};
