#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "platform/Clock.h"
#include "platform/ServiceManager.h"

#include <bitset>
#include <memory>

// The suite's services around the update run: the ones running are stopped before the run
// touches anything, and at its end they are started again together with the ones set to start
// automatically that were not running. The rows are those of ServiceTable; the bookkeeping is
// the two sets of the global state.
struct ServicesContext {
    GlobalState& state;
    ViewPort& view;
    UpdateLog& log;
    platform::TServiceManager& serviceManager;
};

// The wizard's service manager, made and activated at start-up. When systemd cannot be reached
// (no system bus, or no systemd on it) the error is caught here: the manager stays inactive
// with the reason in its ActivationError(), the start-up goes on, and the run goes on without
// services (StopServices says so in the log, where the start-up could not yet write).
std::unique_ptr<platform::TServiceManager> CreateServiceManager(platform::IClock& clock);

// The rows a run stops (the ones running) and starts again at its end (those, and the ones set to
// start automatically that are not running). Reads the manager's cached states; raises its errors.
struct ServiceRows {
    std::bitset<16> stop;
    std::bitset<16> start;
};
ServiceRows ServiceRowsOfRun(platform::TServiceManager& manager);

// Records the rows that run (StoppedServices and ServicesToStart) and those that start
// automatically (ServicesToStart), writes the rows to start again into the restart record
// (ServiceRestartRecord.h), then stops the ones recorded, waiting for each with the view's events
// served. An error of the record pass, or a record that cannot be written, raises and ends the
// step before anything is stopped; an error stopping one row is logged and the next row follows.
void StopServices(const ServicesContext& context);

// Starts the rows of ServicesToStart whose cached state is Stopped, waiting for each with the
// view's events served; an error of one row is logged and the next row follows. A row the run
// stopped whose service is no longer in the list is logged as an error, naming it. The restart
// record then keeps only the rows the run stopped that did not start; it goes when none is left.
// Never raises: it runs on every way out of the update run.
void RestartServices(const ServicesContext& context);

// At the start of the wizard: the services that a run which never reached its end left stopped
// (its restart record) are started, and the log says so. The rows that do not start stay in the
// record and in both sets, so that the next update run tries again at its end. A service still
// stopping (the run died in its stop) is waited for, then started. Never raises.
void RestartServicesLeftStopped(const ServicesContext& context);
