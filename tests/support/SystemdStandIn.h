#pragma once

#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

// A message bus of the test's own (dbus-daemon), for the lifetime of the object. Meanwhile
// DBUS_SYSTEM_BUS_ADDRESS names it, so the product's system-bus connection reaches it and not
// the machine's. With nothing else on it, it is a system where systemd does not answer.
class PrivateBus {
public:
    // Raises when the daemon does not start.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return m_address; }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_address;
    std::unique_ptr<ScopedEnv> m_env;
};

// A unit of the stand-in that starts and stops at once, with limits of a second for both.
inline nlohmann::json ServiceUnit(const std::string& name, const std::string& active,
                                  const std::string& fileState) {
    return {{"name", name + ".service"},
            {"active", active},
            {"sub", active == "active" ? "running" : "dead"},
            {"file_state", fileState},
            {"timeout_stop_usec", 1'000'000},
            {"timeout_start_usec", 1'000'000}};
}

// Three of the suite's services: Quimbo runs, Mirund is set to start but does not run, Lestri is
// disabled.
inline nlohmann::json SuiteServiceUnits() {
    return nlohmann::json::array({ServiceUnit("srvVelmarQuimboServer", "active", "enabled"),
                                  ServiceUnit("srvMirundStatsService", "inactive", "enabled"),
                                  ServiceUnit("srvLestriService", "inactive", "disabled")});
}

// systemd's manager as python3-dbusmock plays it (tools/systemd-standin/systemd_standin.py) on a
// private bus, with the units given (the dictionaries that file describes).
class SystemdStandIn {
public:
    struct Options {
        nlohmann::json units = nlohmann::json::array();
        // Delays pass only through AdvanceClock (see StandInClock), never in real time.
        bool virtualClock = false;
        // Where an installer writes unit files; systemd's Reload (daemon-reload) adds the new ones.
        std::string unitDir = {};
    };

    // Raises when the stand-in is not on the bus within ten seconds.
    explicit SystemdStandIn(const Options& options);
    ~SystemdStandIn();
    SystemdStandIn(const SystemdStandIn&) = delete;
    SystemdStandIn& operator=(const SystemdStandIn&) = delete;

    // Installs one more unit.
    void AddService(const nlohmann::json& unit) const;
    // Takes a unit's file away, as an uninstall with daemon-reload does.
    void RemoveService(const std::string& unitName) const;
    // Changes a unit's state behind the manager's back.
    void SetState(const std::string& unitName, const std::string& activeState,
                  const std::string& subState) const;
    // The next `times` calls of the manager's method ("ListUnitFiles") fail.
    void FailCalls(const std::string& method, uint32_t times) const;
    void AdvanceClock(uint32_t ms) const;
    // Every StartUnit and StopUnit received, as "StopUnit srvX.service replace".
    std::vector<std::string> JobLog() const;

private:
    struct Connection;
    // The test's own connection to the bus, made at the first call: a wait on the virtual clock
    // advances it once per slice, so it is not made again for each.
    Connection& Control() const;

    PrivateBus m_bus;
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_errorFile;
    mutable std::unique_ptr<Connection> m_control;
};

// A test clock whose sleeps move the stand-in's virtual clock on by as much, so that a wait
// sees exactly the steps due after the time it slept.
class StandInClock : public FakeClock {
public:
    explicit StandInClock(const SystemdStandIn& standIn) : m_standIn(standIn) {}
    void SleepMs(uint32_t ms) override {
        FakeClock::SleepMs(ms);
        m_standIn.AdvanceClock(ms);
    }

private:
    const SystemdStandIn& m_standIn;
};
