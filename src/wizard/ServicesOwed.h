#pragma once

#include "common/ViewPort.h"
#include "programs/Services.h"

// True for as long as it lives: the run is under way.
struct UnderWayFlag {
    bool& flag;
    explicit UnderWayFlag(bool& f) : flag(f) { flag = true; }
    ~UnderWayFlag() { flag = false; }
    UnderWayFlag(const UnderWayFlag&) = delete;
    UnderWayFlag& operator=(const UnderWayFlag&) = delete;
};

// Stops the suite's services, owing their start from the first stop on: every way out then starts
// again what was stopped. A stop that fails before it stopped anything owes nothing; the
// process's end, which may come in the middle of the stops, still owes them.
inline void StopServicesOwingTheirStart(const ServicesContext& services, bool& owed) {
    owed = true;
    try {
        StopServices(services);
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        owed = false;
        throw;
    }
}
