#pragma once

#include "platform/Clock.h"

#include <cstdint>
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
    // nothing is pending or the unit has no time limit.
    uint32_t waitHintMs = 0;
};

class TServiceManager;

class TServiceInfo {
public:
    TServiceInfo(TServiceManager& owner, systemd::SystemdBus& bus, IClock& clock, int index,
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

    // Refreshes, then, until the target is reached, sleeps one wait hint (5000 ms when the hint
    // is 0) on the clock, serving no events, and refreshes again; a check point that did not
    // advance across the sleep raises "Service did not react within timeframe given".
    void WaitForState(ServiceState target);

private:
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
    // "BuildServicesList only works when active" while inactive. Earlier TServiceInfo
    // references are invalid afterwards.
    void BuildServicesList();

    // The first service whose name ("srvVelmarDBService") equals `name` without regard to
    // case; nullptr when none.
    TServiceInfo* ServiceByName(const std::string& name) const;
    const std::vector<std::unique_ptr<TServiceInfo>>& Services() const { return m_services; }

private:
    IClock& m_clock;
    std::unique_ptr<systemd::SystemdBus> m_bus; // absent while inactive
    std::vector<std::unique_ptr<TServiceInfo>> m_services;
    std::string m_activationError;
};

} // namespace platform
