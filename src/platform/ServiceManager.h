#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The suite's services as this platform runs them: systemd units, reached over the system bus
// (DBUS_SYSTEM_BUS_ADDRESS moves it). The service named "srvVelmarDBService" is the unit
// "srvVelmarDBService.service". The manager keeps one TServiceInfo per service unit of the
// machine, each with a copy of the unit's status taken when the list was built and refreshed
// only where a call says so. Every failure raises platform::ServiceError: systemd's refusals
// carry the D-Bus error's text.
//
// Windows pieces without a counterpart here: the service database lock (never taken), the
// machine name (only the local manager is reached) and the per-operation service handles
// (every D-Bus call stands alone).
namespace platform {

namespace systemd {
class SystemdBus;
}

// From the unit's ActiveState: "active" and "reloading" (a running service re-reading its
// configuration, still holding its files) are Running; "inactive" and "failed" are Stopped;
// "activating" is StartPending; "deactivating" is StopPending. The pause states have no
// counterpart in systemd; any other ActiveState raises "Service State unknown".
enum class ServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused
};

// From the UnitFileState: "enabled" is Automatic, "disabled" and "masked" are Disabled, any
// other ("static", "indirect", "generated", ...) is Manual.
enum class ServiceStartType { Automatic, Manual, Disabled };

// The controls a service accepts. systemd's counterpart is only the stop (CanStop false for a
// unit that refuses a manual stop); pausing and the shutdown notice have none.
struct ServiceControls {
    bool stop = false;
};

// The cached status of a service.
struct ServiceStatus {
    std::string activeState; // systemd's ActiveState and SubState
    std::string subState;
    uint32_t jobId = 0; // the job pending on the unit, 0 when none
    // The listing does not report it: read at the first question, then kept with the status.
    std::optional<bool> canStop;
    // Advances at every refresh that finds the state, the sub-state or the pending job changed:
    // the progress of a start or a stop as systemd shows it.
    uint32_t checkPoint = 0;
    // For a pending start or stop, the unit's TimeoutStartUSec or TimeoutStopUSec in ms; 0 when
    // nothing is pending or the unit has no time limit (the wait's bound is then its cap).
    uint32_t waitHintMs = 0;
};

class TServiceManager;

class TServiceInfo {
public:
    explicit TServiceInfo(TServiceManager& owner, systemd::SystemdBus& bus, IClock& clock, int index,
                          std::string unitName, std::string displayName, ServiceStatus status);
    TServiceInfo(const TServiceInfo&) = delete;
    TServiceInfo& operator=(const TServiceInfo&) = delete;

    int Index() const { return m_index; }
    TServiceManager& Owner() const { return m_owner; }
    // The unit's name without ".service".
    const std::string& ServiceName() const { return m_serviceName; }
    const std::string& UnitName() const { return m_unitName; }
    // The unit's Description; the service name for a unit systemd had not loaded.
    const std::string& DisplayName() const { return m_displayName; }
    const ServiceStatus& Status() const { return m_status; }

    // Live: State and ControlsAccepted refresh the status first, StartType reads the
    // configuration again. Off by default: the cached status answers.
    bool Live() const { return m_live; }
    void SetLive(bool live) { m_live = live; }

    ServiceState State();
    ServiceControls ControlsAccepted();
    ServiceStartType StartType();
    // The program of the first ExecStart line and the account the service runs as ("root"
    // when the unit names none); read with the configuration.
    const std::string& ExecutablePath();
    const std::string& StartAccount();

    void RefreshStatus();
    void QueryConfig();

    // Queue the start or stop job ("replace" mode); with wait, WaitForState follows. A service
    // that does not accept the stop raises "Service cannot be Stopped" before anything is sent.
    void StartService(bool wait);
    void StopService(bool wait);

    // Refreshes, then looks again and again until the target is reached, sleeping on the clock
    // in slices of at most 100 ms with the manager's wait pump called after each. Raises
    // "Service did not react within timeframe given" when the check point did not advance
    // within one wait hint (5000 ms when the hint is 0), or when the whole wait reached its
    // bound: the unit's own time limit for the start or stop plus a margin of 5 s, never more
    // than 3 minutes (3 minutes for a unit without a limit). Waiting for Running, a start that
    // systemd gave up or retries raises "non si è avviato: <ActiveState>/<SubState>": a unit in
    // "auto-restart", or "failed" or "inactive" with no job left. Waiting for Stopped, "failed"
    // is stopped.
    void WaitForState(ServiceState target);

private:
    void SleepServingEvents(uint32_t ms);

    TServiceManager& m_owner;
    systemd::SystemdBus& m_bus;
    IClock& m_clock;
    int m_index;
    std::string m_unitName;
    std::string m_serviceName;
    std::string m_displayName;
    ServiceStatus m_status;
    bool m_live = false;
    bool m_configRead = false;
    ServiceStartType m_startType = ServiceStartType::Manual;
    std::string m_executablePath;
    std::string m_startAccount;
};

class TServiceManager {
public:
    // The clock sleeps the waits of WaitForState.
    explicit TServiceManager(IClock& clock);
    // Deactivates.
    ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    bool Active() const { return m_bus != nullptr; }
    // true: connects to the system bus and builds the list; nothing when already active. A bus
    // that cannot be reached, or a list that cannot be read, raises and leaves the manager
    // inactive, with the reason in ActivationError(). false: releases the list and the bus.
    void SetActive(bool active);
    // Why the last activation failed; empty once the manager is active.
    const std::string& ActivationError() const { return m_activationError; }

    // Replaces the list with one TServiceInfo per service unit: the units systemd holds loaded
    // (ListUnits, less those whose file is gone and that are not running) and the installed
    // unit files it has not loaded (ListUnitFiles, stopped), templates left out. Raises
    // "BuildServicesList only works when active" while inactive. A listing that fails raises
    // and keeps the list as it was; once the new list is in place, earlier TServiceInfo
    // references are invalid.
    void BuildServicesList();

    // The first service whose name ("srvVelmarDBService") equals `name` without regard to
    // case; nullptr when none.
    TServiceInfo* ServiceByName(const std::string& name) const;
    const std::vector<std::unique_ptr<TServiceInfo>>& Services() const { return m_services; }

    // Called between the slices of every wait, so that the caller serves its events (the
    // window's repaint, the console's Ctrl-C) while a service starts or stops; none by default.
    // Only waits call it. While it runs, a call that would wait again or replace the list
    // (StartService, StopService, WaitForState, BuildServicesList, SetActive) raises "Gestore
    // dei servizi occupato: attesa di un servizio in corso" instead of nesting.
    void SetWaitPump(std::function<void()> pump) { m_waitPump = std::move(pump); }

private:
    friend class TServiceInfo; // its waits call the pump and mark the manager busy

    void RefuseWhileWaiting() const;

    IClock& m_clock;
    std::unique_ptr<systemd::SystemdBus> m_bus; // absent while inactive
    std::vector<std::unique_ptr<TServiceInfo>> m_services;
    std::string m_activationError;
    std::function<void()> m_waitPump;
    bool m_waiting = false;
};

} // namespace platform
