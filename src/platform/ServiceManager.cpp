#include "platform/ServiceManager.h"

#include "platform/ServiceError.h"
#include "platform/systemd/SystemdBus.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string_view>

namespace platform {

namespace {

constexpr std::string_view ServiceSuffix = ".service";

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A unit of type service, not a template ("getty@.service" names no service of its own).
bool IsServiceUnit(std::string_view unitName) {
    return EndsWith(unitName, ServiceSuffix) && !EndsWith(unitName, "@.service");
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

ServiceState StateOf(const ServiceStatus& status) {
    const std::string& active = status.activeState;
    if (active == "active" || active == "reloading")
        return ServiceState::Running;
    if (active == "inactive" || active == "failed")
        return ServiceState::Stopped;
    if (active == "activating")
        return ServiceState::StartPending;
    if (active == "deactivating")
        return ServiceState::StopPending;
    throw ServiceError("Service State unknown");
}

uint32_t TimeoutMs(uint64_t usec) {
    if (usec == 0 || usec == std::numeric_limits<uint64_t>::max())
        return 0;
    return static_cast<uint32_t>(
        std::min<uint64_t>((usec + 999) / 1000, std::numeric_limits<uint32_t>::max()));
}

// The time the pending start or stop may take. A job queued on a unit that has not moved yet
// is the way out of its present state: a stop for a running unit, a start for a stopped one.
uint32_t WaitHintOf(const systemd::UnitStatus& status) {
    const std::string& active = status.activeState;
    if (active == "activating")
        return TimeoutMs(status.timeoutStartUSec);
    if (active == "deactivating")
        return TimeoutMs(status.timeoutStopUSec);
    if (status.jobId == 0)
        return 0;
    bool up = active == "active" || active == "reloading";
    return TimeoutMs(up ? status.timeoutStopUSec : status.timeoutStartUSec);
}

ServiceStartType StartTypeOf(const std::string& unitFileState) {
    if (unitFileState == "enabled")
        return ServiceStartType::Automatic;
    if (unitFileState == "disabled" || unitFileState == "masked")
        return ServiceStartType::Disabled;
    return ServiceStartType::Manual;
}

} // namespace

TServiceInfo::TServiceInfo(TServiceManager& owner, systemd::SystemdBus& bus, IClock& clock, int index,
                           std::string unitName, std::string displayName, ServiceStatus status)
    : m_owner(owner), m_bus(bus), m_clock(clock), m_index(index), m_unitName(std::move(unitName)),
      m_serviceName(m_unitName.substr(0, m_unitName.size() - ServiceSuffix.size())),
      m_displayName(displayName.empty() ? m_serviceName : std::move(displayName)),
      m_status(std::move(status)) {}

ServiceState TServiceInfo::State() {
    if (m_live)
        RefreshStatus();
    return StateOf(m_status);
}

ServiceControls TServiceInfo::ControlsAccepted() {
    if (m_live)
        RefreshStatus();
    if (!m_status.canStop)
        m_status.canStop = m_bus.ReadCanStop(m_unitName);
    return ServiceControls{*m_status.canStop};
}

ServiceStartType TServiceInfo::StartType() {
    if (m_live || !m_configRead)
        QueryConfig();
    return m_startType;
}

const std::string& TServiceInfo::ExecutablePath() {
    if (m_live || !m_configRead)
        QueryConfig();
    return m_executablePath;
}

const std::string& TServiceInfo::StartAccount() {
    if (m_live || !m_configRead)
        QueryConfig();
    return m_startAccount;
}

void TServiceInfo::RefreshStatus() {
    systemd::UnitStatus fresh = m_bus.ReadStatus(m_unitName);
    bool moved = fresh.activeState != m_status.activeState || fresh.subState != m_status.subState ||
                 fresh.jobId != m_status.jobId;
    m_status.activeState = fresh.activeState;
    m_status.subState = fresh.subState;
    m_status.jobId = fresh.jobId;
    m_status.canStop = fresh.canStop;
    m_status.waitHintMs = WaitHintOf(fresh);
    if (moved)
        ++m_status.checkPoint;
}

void TServiceInfo::QueryConfig() {
    systemd::UnitConfig config = m_bus.ReadConfig(m_unitName);
    m_startType = StartTypeOf(config.unitFileState);
    m_executablePath = config.executablePath;
    m_startAccount = config.user.empty() ? "root" : config.user;
    m_configRead = true;
}

void TServiceInfo::StartService(bool wait) {
    m_bus.StartUnit(m_unitName);
    if (wait)
        WaitForState(ServiceState::Running);
}

void TServiceInfo::StopService(bool wait) {
    if (!ControlsAccepted().stop)
        throw ServiceError("Service cannot be Stopped");
    m_bus.StopUnit(m_unitName);
    if (wait)
        WaitForState(ServiceState::Stopped);
}

// A unit's wait hint is its whole stop or start time-out (90 s unless the unit says otherwise),
// so the state is looked at often at first (after 250 ms, then twice as long each time, up to a
// tenth of the hint, between 1 and 10 s) and the wait gives up only when a whole hint went by
// without progress. Without a hint the state is looked at every 5 s.
void TServiceInfo::WaitForState(ServiceState target) {
    constexpr uint32_t kFirstLookMs = 250;
    RefreshStatus();
    uint32_t checkPoint = m_status.checkPoint;
    uint32_t sinceProgressMs = 0;
    uint32_t nextLookMs = kFirstLookMs;
    while (StateOf(m_status) != target) {
        uint32_t hintMs = m_status.waitHintMs != 0 ? m_status.waitHintMs : 5000;
        uint32_t stepMs = hintMs;
        if (m_status.waitHintMs != 0) {
            stepMs = std::min(nextLookMs, std::clamp<uint32_t>(hintMs / 10, 1000, 10000));
            nextLookMs = stepMs * 2;
        }
        stepMs = std::min(stepMs, hintMs - std::min(sinceProgressMs, hintMs - 1));
        m_clock.SleepMs(stepMs);
        sinceProgressMs += stepMs;
        RefreshStatus();
        if (StateOf(m_status) == target)
            break;
        if (m_status.checkPoint != checkPoint) {
            checkPoint = m_status.checkPoint;
            sinceProgressMs = 0;
            nextLookMs = kFirstLookMs;
        } else if (sinceProgressMs >= hintMs) {
            throw ServiceError("Service did not react within timeframe given");
        }
    }
}

TServiceManager::TServiceManager(IClock& clock) : m_clock(clock) {}

TServiceManager::~TServiceManager() {
    SetActive(false);
}

void TServiceManager::SetActive(bool active) {
    if (!active) {
        m_services.clear();
        m_bus.reset();
        return;
    }
    if (m_bus)
        return;
    // The Windows build refused to run outside the NT family of Windows at this point; every
    // system this build runs on reaches systemd over D-Bus or not at all, so there is nothing
    // to refuse.
    try {
        m_bus = systemd::SystemdBus::OpenSystem();
        BuildServicesList();
        m_activationError.clear();
    } catch (const ServiceError& error) {
        m_services.clear();
        m_bus.reset();
        m_activationError = error.what();
        throw;
    }
}

void TServiceManager::BuildServicesList() {
    if (!m_bus)
        throw ServiceError("BuildServicesList only works when active");
    m_services.clear();
    std::vector<systemd::ListedUnit> units = m_bus->ListUnits();
    std::vector<systemd::ListedUnitFile> files = m_bus->ListUnitFiles();

    std::set<std::string> listed;
    auto add = [&](const std::string& unitName, const std::string& description, ServiceStatus status) {
        listed.insert(unitName);
        m_services.push_back(std::make_unique<TServiceInfo>(*this, *m_bus, m_clock,
                                                            static_cast<int>(m_services.size()), unitName,
                                                            description, std::move(status)));
    };
    for (const systemd::ListedUnit& unit : units) {
        if (!IsServiceUnit(unit.name) || listed.count(unit.name))
            continue;
        // A unit only referred to by another, with no file of its own, is not installed.
        bool stopped = unit.activeState == "inactive" || unit.activeState == "failed";
        if (unit.loadState == "not-found" && stopped && unit.jobId == 0)
            continue;
        ServiceStatus status;
        status.activeState = unit.activeState;
        status.subState = unit.subState;
        status.jobId = unit.jobId;
        add(unit.name, unit.description, std::move(status));
    }
    for (const systemd::ListedUnitFile& file : files) {
        if (!IsServiceUnit(file.name) || listed.count(file.name))
            continue;
        ServiceStatus status;
        status.activeState = "inactive";
        status.subState = "dead";
        add(file.name, "", std::move(status));
    }
}

TServiceInfo* TServiceManager::ServiceByName(const std::string& name) const {
    for (const std::unique_ptr<TServiceInfo>& service : m_services)
        if (SameTextIgnoringCase(service->ServiceName(), name))
            return service.get();
    return nullptr;
}

} // namespace platform
