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

// No wait for a start or a stop lasts longer, whatever the unit's own limits say: the update
// run waits for each service in turn, with the operator in front of it.
constexpr uint32_t kWaitCapMs = 3 * 60 * 1000;
// Beyond the unit's own limit, the time systemd takes to act once it passed (the kill, the
// reaping of the processes).
constexpr uint32_t kWaitMarginMs = 5000;
// The longest sleep between two calls of the wait pump.
constexpr uint32_t kPumpSliceMs = 100;
constexpr uint32_t kFirstLookMs = 250;
constexpr uint32_t kNoHintLookMs = 5000;

// A start that systemd gave up ("failed", or back to "inactive" with its start job gone) or
// retries ("auto-restart": the service exited and systemd restarts it) did not bring the service
// up: waiting on could only end in the time-out, or never while the retries go on.
void ThrowIfStartFailed(const ServiceStatus& status) {
    const bool gaveUp =
        (status.activeState == "failed" || status.activeState == "inactive") && status.jobId == 0;
    if (gaveUp || status.subState == "auto-restart")
        throw ServiceError("non si è avviato: " + status.activeState + "/" + status.subState);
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
    m_owner.RefuseWhileWaiting();
    m_bus.StartUnit(m_unitName);
    if (wait)
        WaitForState(ServiceState::Running);
}

void TServiceInfo::StopService(bool wait) {
    m_owner.RefuseWhileWaiting();
    if (!ControlsAccepted().stop)
        throw ServiceError("Service cannot be Stopped");
    m_bus.StopUnit(m_unitName);
    if (wait)
        WaitForState(ServiceState::Stopped);
}

// A unit's wait hint is its whole stop or start time-out (90 s unless the unit says otherwise),
// so the state is looked at often at first (after 250 ms, then twice as long each time, up to a
// tenth of the hint, between 1 and 10 s) and the wait gives up when a whole hint went by without
// progress. Without a hint the state is looked at every 5 s. Progress alone never keeps it
// going past its bound: a unit that keeps changing its sub-state without getting anywhere (a
// restart loop) is not waited for for ever.
void TServiceInfo::WaitForState(ServiceState target) {
    m_owner.RefuseWhileWaiting();
    struct Busy {
        bool& waiting;
        explicit Busy(bool& flag) : waiting(flag) { waiting = true; }
        ~Busy() { waiting = false; }
    } busy(m_owner.m_waiting);

    const uint64_t startMs = m_clock.TickMs();
    RefreshStatus();
    uint32_t checkPoint = m_status.checkPoint;
    uint64_t progressMs = startMs;
    uint32_t nextLookMs = kFirstLookMs;
    uint32_t limitMs = 0;
    while (StateOf(m_status) != target) {
        if (target == ServiceState::Running)
            ThrowIfStartFailed(m_status);
        const uint64_t nowMs = m_clock.TickMs();
        if (m_status.checkPoint != checkPoint) {
            checkPoint = m_status.checkPoint;
            progressMs = nowMs;
            nextLookMs = kFirstLookMs;
        }
        // The longest limit seen so far sets the bound; until one shows, or for a unit without
        // one, the cap does.
        limitMs = std::max(limitMs, m_status.waitHintMs);
        const uint64_t boundMs =
            limitMs != 0 ? std::min<uint64_t>(uint64_t{limitMs} + kWaitMarginMs, kWaitCapMs) : kWaitCapMs;
        const uint32_t hintMs = m_status.waitHintMs != 0 ? m_status.waitHintMs : kNoHintLookMs;
        const uint64_t waitedMs = nowMs - startMs;
        const uint64_t stillMs = nowMs - progressMs;
        if (stillMs >= hintMs || waitedMs >= boundMs)
            throw ServiceError("Service did not react within timeframe given");

        uint32_t stepMs = hintMs;
        if (m_status.waitHintMs != 0) {
            stepMs = std::min(nextLookMs, std::clamp<uint32_t>(hintMs / 10, 1000, 10000));
            nextLookMs = stepMs * 2;
        }
        stepMs = static_cast<uint32_t>(std::min<uint64_t>({stepMs, hintMs - stillMs, boundMs - waitedMs}));
        SleepServingEvents(stepMs);
        RefreshStatus();
    }
}

void TServiceInfo::SleepServingEvents(uint32_t ms) {
    while (ms > 0) {
        const uint32_t sliceMs = std::min(ms, kPumpSliceMs);
        m_clock.SleepMs(sliceMs);
        ms -= sliceMs;
        if (m_owner.m_waitPump)
            m_owner.m_waitPump();
    }
}

TServiceManager::TServiceManager(IClock& clock) : m_clock(clock) {}

TServiceManager::~TServiceManager() {
    m_services.clear();
    m_bus.reset();
}

void TServiceManager::RefuseWhileWaiting() const {
    if (m_waiting)
        throw ServiceError("Gestore dei servizi occupato: attesa di un servizio in corso");
}

void TServiceManager::SetActive(bool active) {
    RefuseWhileWaiting();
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
    RefuseWhileWaiting();
    // Both listings first: one that fails leaves the list the caller holds as it was, rather
    // than an empty one that would restart nothing at the end of the run.
    std::vector<systemd::ListedUnit> units = m_bus->ListUnits();
    std::vector<systemd::ListedUnitFile> files = m_bus->ListUnitFiles();

    std::vector<std::unique_ptr<TServiceInfo>> services;
    std::set<std::string> listed;
    auto add = [&](const std::string& unitName, const std::string& description, ServiceStatus status) {
        listed.insert(unitName);
        services.push_back(std::make_unique<TServiceInfo>(*this, *m_bus, m_clock,
                                                          static_cast<int>(services.size()), unitName,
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
    m_services = std::move(services);
}

TServiceInfo* TServiceManager::ServiceByName(const std::string& name) const {
    for (const std::unique_ptr<TServiceInfo>& service : m_services)
        if (SameTextIgnoringCase(service->ServiceName(), name))
            return service.get();
    return nullptr;
}

} // namespace platform
