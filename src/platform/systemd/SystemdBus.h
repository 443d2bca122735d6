#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sd_bus;

// The calls the service manager makes to systemd's manager (org.freedesktop.systemd1) over the
// system bus, with sd-bus. It owns the bus connection and nothing else: every call asks systemd
// afresh. Every failure raises platform::ServiceError with the D-Bus error's text, or the
// system's text when the bus itself failed.
namespace platform::systemd {

// One row of the manager's ListUnits: a unit systemd holds loaded.
struct ListedUnit {
    std::string name; // "srvVelmarDBService.service"
    std::string description;
    std::string loadState;   // "loaded", "not-found", "masked", ...
    std::string activeState; // "active", "inactive", "failed", "activating", ...
    std::string subState;    // "running", "dead", "stop-sigterm", ...
    uint32_t jobId = 0;      // the pending job, 0 when none
};

// One row of the manager's ListUnitFiles: a unit file installed on disk.
struct ListedUnitFile {
    std::string name;  // the file name without its folder
    std::string state; // "enabled", "disabled", "masked", "static", ...
};

// The changing part of a unit, read in one message so that its fields belong together.
struct UnitStatus {
    std::string activeState;
    std::string subState;
    bool canStop = true;
    uint32_t jobId = 0;
    uint64_t timeoutStartUSec = 0; // 0 or UINT64_MAX when systemd sets no limit
    uint64_t timeoutStopUSec = 0;
};

// The configuration of a unit.
struct UnitConfig {
    std::string unitFileState;  // empty when systemd knows no unit file
    std::string executablePath; // the program of the first ExecStart line, empty when none
    std::string user;           // the account it runs as, empty for root
};

class SystemdBus {
public:
    // Connects to the system bus: DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
    static std::unique_ptr<SystemdBus> OpenSystem();
    ~SystemdBus();
    SystemdBus(const SystemdBus&) = delete;
    SystemdBus& operator=(const SystemdBus&) = delete;

    std::vector<ListedUnit> ListUnits();
    std::vector<ListedUnitFile> ListUnitFiles();

    // Each loads the unit first (LoadUnit), as systemd drops unused units from memory.
    UnitStatus ReadStatus(const std::string& unitName);
    UnitConfig ReadConfig(const std::string& unitName);
    bool ReadCanStop(const std::string& unitName);

    // Queue a start or stop job in "replace" mode; they return once the job is queued.
    void StartUnit(const std::string& unitName);
    void StopUnit(const std::string& unitName);

private:
    explicit SystemdBus(sd_bus* bus) : m_bus(bus) {}
    std::string LoadUnit(const std::string& unitName);

    sd_bus* m_bus;
};

} // namespace platform::systemd
