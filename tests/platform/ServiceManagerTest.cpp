#include "platform/ServiceManager.h"

#include "platform/ServiceError.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/time.h>

using namespace platform;
using nlohmann::json;

namespace {

// The text of the ServiceError the call raises; empty when it raises none.
std::string ErrorOf(const std::function<void()>& call) {
    // Only ServiceError is caught: an exception of another type leaves the helper and fails the
    // test. A ServiceError without text would read as success.
    try {
        call();
    } catch (const ServiceError& error) {
        return error.what();
    }
    return "";
}

// Compares whole lines, so a job for srv10 is not taken for one for srv1.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// Six units go in and three come out. srvGone and srvOrphan are both "not-found" and without a
// unit file; being active is what keeps srvOrphan in. getty@.service falls out as a template and
// dbus.socket by its type, while srvLestriService is listed although it is not loaded.
TEST(ServiceManager, ListsTheServiceUnitsLoadedAndInstalled) {
    SystemdStandIn standIn({json::array({
        {{"name", "srvVelmarQuimboServer.service"},
         {"description", "Quimbo Server"},
         {"active", "active"},
         {"sub", "running"}},
        {{"name", "dbus.socket"}, {"active", "active"}, {"sub", "running"}},
        {{"name", "getty@.service"}, {"loaded", false}},
        {{"name", "srvGone.service"}, {"load_state", "not-found"}, {"file_state", ""}},
        {{"name", "srvOrphan.service"},
         {"load_state", "not-found"},
         {"file_state", ""},
         {"active", "active"},
         {"sub", "running"}},
        {{"name", "srvLestriService.service"}, {"loaded", false}, {"file_state", "disabled"}},
    })});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);
    ASSERT_TRUE(manager.Active());

    std::vector<std::string> names;
    for (const auto& service : manager.Services()) {
        // The index is the entry's place in the list, counted from zero. The name is added last,
        // so names.size() is still the number of entries before this one.
        EXPECT_EQ(service->Index(), static_cast<int>(names.size()));
        EXPECT_EQ(&service->Owner(), &manager);
        names.push_back(service->ServiceName());
    }
    // Sockets, templates and units only referred to are no services of the machine; a running
    // unit whose file was removed still is.
    EXPECT_EQ(names, (std::vector<std::string>{"srvVelmarQuimboServer", "srvOrphan", "srvLestriService"}));

    // Lookup ignores case but wants the name without its suffix: this one is found, while the full
    // unit name further down gives null.
    TServiceInfo* quimbo = manager.ServiceByName("SRVVELMARQUIMBOSERVER");
    ASSERT_NE(quimbo, nullptr);
    EXPECT_EQ(quimbo->UnitName(), "srvVelmarQuimboServer.service");
    EXPECT_EQ(quimbo->DisplayName(), "Quimbo Server");
    EXPECT_EQ(quimbo->State(), ServiceState::Running);

    TServiceInfo* lestri = manager.ServiceByName("srvlestriservice");
    ASSERT_NE(lestri, nullptr);
    // Without a description the display name falls back to the service name. A unit that is
    // installed but not loaded counts as stopped, and its start type still comes from the file
    // state.
    EXPECT_EQ(lestri->DisplayName(), "srvLestriService");
    EXPECT_EQ(lestri->State(), ServiceState::Stopped);
    EXPECT_EQ(lestri->StartType(), ServiceStartType::Disabled);

    EXPECT_EQ(manager.ServiceByName("srvGone"), nullptr);
    EXPECT_EQ(manager.ServiceByName("srvVelmarQuimboServer.service"), nullptr);
    EXPECT_EQ(manager.ServiceByName("dbus"), nullptr);
}

// The active state alone decides: "active" is Running whether the sub-state is running or exited.
// "inactive" and "failed" both become Stopped, so code that has to tell a crash from a plain stop
// must look at the sub-state, which is kept as systemd gave it.
TEST(ServiceManager, StatesComeFromTheActiveState) {
    struct Case {
        const char* active;
        const char* sub;
        ServiceState state;
    };
    const Case cases[] = {
        {"active", "running", ServiceState::Running},
        {"active", "exited", ServiceState::Running},
        {"reloading", "reload", ServiceState::Running},
        {"inactive", "dead", ServiceState::Stopped},
        {"failed", "failed", ServiceState::Stopped},
        {"activating", "start-pre", ServiceState::StartPending},
        {"deactivating", "stop-sigterm", ServiceState::StopPending},
    };
    // Made an array from the start, so that each push_back of a braced list of pairs appends one
    // json object, which is one unit.
    json units = json::array();
    for (size_t i = 0; i < std::size(cases); ++i)
        units.push_back({{"name", "srv" + std::to_string(i) + ".service"},
                         {"active", cases[i].active},
                         {"sub", cases[i].sub}});
    units.push_back({{"name", "srvCleaning.service"}, {"active", "maintenance"}, {"sub", "cleaning"}});
    SystemdStandIn standIn({units});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].active) + "/" + cases[i].sub);
        TServiceInfo* service = manager.ServiceByName("srv" + std::to_string(i));
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->State(), cases[i].state);
        EXPECT_EQ(service->Status().subState, cases[i].sub);
    }
    // "maintenance" has no ServiceState, and State() raises instead of picking a near one.
    // SetActive listed the unit without complaint, so a single odd unit does not spoil the list;
    // the error waits until its state is asked for.
    EXPECT_EQ(ErrorOf([&] { manager.ServiceByName("srvCleaning")->State(); }), "Service State unknown");
}

// The unit file's state chooses the start type: "enabled" is Automatic, "disabled" and "masked"
// are Disabled, and the other rows are Manual. "enabled-runtime" is among those: systemd drops
// such an enablement at the next boot.
TEST(ServiceManager, StartTypeAndConfigurationComeFromTheUnit) {
    struct Case {
        const char* fileState;
        ServiceStartType startType;
    };
    const Case cases[] = {
        {"enabled", ServiceStartType::Automatic}, {"disabled", ServiceStartType::Disabled},
        {"masked", ServiceStartType::Disabled},   {"static", ServiceStartType::Manual},
        {"indirect", ServiceStartType::Manual},   {"enabled-runtime", ServiceStartType::Manual},
    };
    json units = json::array();
    for (size_t i = 0; i < std::size(cases); ++i)
        units.push_back(
            {{"name", "srv" + std::to_string(i) + ".service"}, {"file_state", cases[i].fileState}});
    units.push_back(
        {{"name", "srvRest.service"}, {"exec_start", "/opt/velmar/rest-server"}, {"user", "velmar"}});
    SystemdStandIn standIn({units});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].fileState);
        TServiceInfo* service = manager.ServiceByName("srv" + std::to_string(i));
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->StartType(), cases[i].startType);
        // These units give neither exec_start nor user. The path is then empty and the account is
        // root, under which systemd runs a system service that names no user.
        EXPECT_EQ(service->ExecutablePath(), "");
        EXPECT_EQ(service->StartAccount(), "root");
    }
    TServiceInfo* rest = manager.ServiceByName("srvRest");
    EXPECT_EQ(rest->ExecutablePath(), "/opt/velmar/rest-server");
    EXPECT_EQ(rest->StartAccount(), "velmar");
}

// The check point counts the status changes the entry has seen, not its reads. Starting from n,
// the refresh that finds the unit dead makes it n + 1, the live read that finds it running again
// makes it n + 2, and the last refresh, which finds the same state, leaves it there. The waits
// tested below depend on this difference between progress and standstill.
TEST(ServiceManager, ReadsTheCachedStatusUnlessLive) {
    SystemdStandIn standIn(
        {json::array({{{"name", "srvA.service"}, {"active", "active"}, {"sub", "running"}}})});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);
    TServiceInfo* service = manager.ServiceByName("srvA");
    uint32_t checkPoint = service->Status().checkPoint;

    standIn.SetState("srvA.service", "inactive", "dead");
    EXPECT_EQ(service->State(), ServiceState::Running);
    service->RefreshStatus();
    EXPECT_EQ(service->State(), ServiceState::Stopped);
    EXPECT_EQ(service->Status().checkPoint, checkPoint + 1);

    standIn.SetState("srvA.service", "active", "running");
    EXPECT_EQ(service->State(), ServiceState::Stopped);
    // From here State() asks systemd itself, so the change made above shows without a
    // RefreshStatus.
    service->SetLive(true);
    EXPECT_EQ(service->State(), ServiceState::Running);
    // A refresh that finds nothing changed is no progress.
    service->RefreshStatus();
    EXPECT_EQ(service->Status().checkPoint, checkPoint + 2);
}

// Starts and stops with their waits, on the stand-in's virtual clock: every sleep of the wait
// lets exactly that much of the unit's own time pass. The wait looks at the unit after 250 ms,
// then twice as long each time up to a tenth of its hint (1 to 10 s), every 5 s without a hint;
// `waitedMs` is when the wait ended.
TEST(ServiceManager, WaitsWhileTheCheckPointAdvancesWithinABound) {
    struct Case {
        const char* name;
        json unit;
        bool stop;
        uint64_t waitedMs;
        std::string error;
        ServiceState state;
    };
    // systemd's value for an infinite timeout. Taken as a number of microseconds it would be an
    // enormous hint; the wait treats it as no hint and looks every 5000 ms, which is why a stop
    // over at 1000 ms is seen at 5000.
    const uint64_t noLimit = UINT64_MAX;
    const std::string timeout = "Service did not react within timeframe given";
    // Each step is a delay in ms after the step before it, then the active state and sub-state it
    // brings. The pauses of 250, 500 and 1000 ms put the looks at 250, 750 and 1750; this stop is
    // over at 1500, so the look at 1750 is the first to see it. Hints of 2 s and 90 s give the
    // same figure, as these pauses stay within their caps of 1 s and 9 s.
    const json stopSteps = {{0, "deactivating", "stop-sigterm"}, {1500, "inactive", "dead"}};
    // A stop that changes its sub-state every 5 s and never ends.
    const json endlessStop = {{0, "deactivating", "stop-sigterm"},
                              {5000, "deactivating", "stop-sigkill"},
                              {5000, "deactivating", "final-sigterm"}};
    // Two bounds are at work. A unit that shows no change is given up when its hint runs out, 3000
    // ms in the row with a single step. One that keeps changing is bounded as a whole by its limit
    // plus 5 s, so 20 s gives 25000 ms, and by 180000 ms where the limit is 600 s or absent. Among
    // the starts, auto-restart counts as a failure although systemd still calls it activating: it
    // lasts from 1000 to 2000 ms and is met by the look at 1750.
    const Case cases[] = {
        {"stops within its wait hint",
         {{"active", "active"}, {"sub", "running"}, {"timeout_stop_usec", 2'000'000}, {"stop", stopSteps}},
         true,
         1750,
         "",
         ServiceState::Stopped},
        {"a long wait hint does not make a quick stop wait long",
         {{"active", "active"}, {"sub", "running"}, {"timeout_stop_usec", 90'000'000}, {"stop", stopSteps}},
         true,
         1750,
         "",
         ServiceState::Stopped},
        {"wait hint 0 is polled every 5000 ms, and each sub-state change is progress",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", 0},
          {"stop",
           {{0, "deactivating", "stop-sigterm"},
            {4000, "deactivating", "stop-sigkill"},
            {5000, "deactivating", "final-sigterm"},
            {3000, "inactive", "dead"}}}},
         true,
         15000,
         "",
         ServiceState::Stopped},
        {"no time limit counts as no wait hint",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", noLimit},
          {"stop", {{0, "deactivating", "stop-sigterm"}, {1000, "inactive", "dead"}}}},
         true,
         5000,
         "",
         ServiceState::Stopped},
        {"stays stop-pending with the same check point",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", 3'000'000},
          {"stop", json::array({json::array({0, "deactivating", "stop-sigterm"})})}},
         true,
         3000,
         timeout,
         ServiceState::StopPending},
        {"progress never keeps the wait past the unit's limit and the margin",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", 20'000'000},
          {"stop", endlessStop},
          {"stop_loop", 1}},
         true,
         25000,
         timeout,
         ServiceState::StopPending},
        {"a unit without a limit is waited for three minutes at most",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", noLimit},
          {"stop", endlessStop},
          {"stop_loop", 1}},
         true,
         180000,
         timeout,
         ServiceState::StopPending},
        {"nor is one whose limit is longer",
         {{"active", "active"},
          {"sub", "running"},
          {"timeout_stop_usec", 600'000'000},
          {"stop", endlessStop},
          {"stop_loop", 1}},
         true,
         180000,
         timeout,
         ServiceState::StopPending},
        {"a stop that fails leaves the service stopped",
         {{"active", "active"},
          {"sub", "running"},
          {"stop", {{0, "deactivating", "stop-sigterm"}, {200, "failed", "failed"}}}},
         true,
         250,
         "",
         ServiceState::Stopped},
        {"refuses the stop",
         {{"active", "active"}, {"sub", "running"}, {"can_stop", false}},
         true,
         0,
         "Service cannot be Stopped",
         ServiceState::Running},
        {"starts within its wait hint",
         {{"timeout_start_usec", 1'000'000},
          {"start", {{0, "activating", "start"}, {400, "active", "running"}}}},
         false,
         750,
         "",
         ServiceState::Running},
        {"a start systemd retries for ever is a failed start",
         {{"timeout_start_usec", 90'000'000},
          {"start",
           {{0, "activating", "start"}, {1000, "activating", "auto-restart"}, {1000, "activating", "start"}}},
          {"start_loop", 1}},
         false,
         1750,
         "non si è avviato: activating/auto-restart",
         ServiceState::StartPending},
        {"a start that ends in failed",
         {{"timeout_start_usec", 1'000'000},
          {"start", {{0, "activating", "start"}, {500, "failed", "failed"}}}},
         false,
         750,
         "non si è avviato: failed/failed",
         ServiceState::Stopped},
        {"a start that falls back to inactive once its job is gone",
         {{"timeout_start_usec", 1'000'000},
          {"start", {{0, "activating", "start"}, {300, "inactive", "dead"}}}},
         false,
         750,
         "non si è avviato: inactive/dead",
         ServiceState::Stopped},
        {"a failed unit is not given up while its start job waits to run",
         {{"active", "failed"},
          {"sub", "failed"},
          {"timeout_start_usec", 1'000'000},
          {"start", {{600, "activating", "start"}, {200, "active", "running"}}}},
         false,
         1000,
         "",
         ServiceState::Running},
        {"masked: systemd refuses the start with its own text",
         {{"file_state", "masked"}},
         false,
         0,
         "Unit srv15.service is masked.",
         ServiceState::Stopped},
    };
    json units = json::array();
    // A row's position becomes its unit name, and some expectations spell that name out: the
    // masked row expects srv15 in its error, and the job checks after the loop name srv0, srv9 and
    // srv10. A row inserted or moved above them shifts these numbers.
    for (size_t i = 0; i < std::size(cases); ++i) {
        json unit = cases[i].unit;
        unit["name"] = "srv" + std::to_string(i) + ".service";
        units.push_back(unit);
    }
    // The flag puts the units on the virtual clock that StandInClock moves on; the test with real
    // sleeps leaves it out.
    SystemdStandIn standIn({units, true});
    StandInClock clock(standIn);
    TServiceManager manager(clock);
    manager.SetActive(true);
    int pumps = 0;
    manager.SetWaitPump([&] { ++pumps; });

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(test.name);
        TServiceInfo* service = manager.ServiceByName("srv" + std::to_string(i));
        ASSERT_NE(service, nullptr);
        // One manager and one clock serve all rows, so the recorded sleeps and the pump count
        // start afresh here, and the time is measured as a difference from startMs.
        clock.sleeps.clear();
        pumps = 0;
        const uint64_t startMs = clock.TickMs();
        // With true the call waits for the outcome, so time and state can be compared right after
        // it. A start is not judged by the state alone: the row that begins as failed still shows
        // failed at 250 ms, since its first step comes at 600, and the wait has to carry on until
        // the unit is active.
        std::string error =
            ErrorOf([&] { test.stop ? service->StopService(true) : service->StartService(true); });
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(clock.TickMs() - startMs, test.waitedMs);
        EXPECT_EQ(service->State(), test.state);
        // The wait sleeps in slices of 100 ms at most and calls the pump after each.
        EXPECT_TRUE(
            std::all_of(clock.sleeps.begin(), clock.sleeps.end(), [](uint32_t ms) { return ms <= 100; }));
        // A pause of 250 ms needs at least three slices, hence three pump calls. Where the call is
        // refused at once, both counts are zero.
        EXPECT_EQ(pumps, static_cast<int>(clock.sleeps.size()));
    }
    // The refused stop never reached systemd.
    std::vector<std::string> jobs = standIn.JobLog();
    EXPECT_TRUE(Contains(jobs, "StopUnit srv0.service replace"));
    EXPECT_TRUE(Contains(jobs, "StartUnit srv10.service replace"));
    EXPECT_FALSE(Contains(jobs, "StopUnit srv9.service replace"));
}

// The pump serves the caller's events, not the manager: what it would start, stop or list while
// a wait is under way is refused, and the wait goes on.
TEST(ServiceManager, RefusesWhatThePumpWouldNestInAWait) {
    SystemdStandIn standIn({json::array({
                                {{"name", "srvA.service"},
                                 {"active", "active"},
                                 {"sub", "running"},
                                 {"stop", {{0, "deactivating", "stop-sigterm"}, {300, "inactive", "dead"}}}},
                                {{"name", "srvB.service"}, {"active", "active"}, {"sub", "running"}},
                            }),
                            true});
    StandInClock clock(standIn);
    TServiceManager manager(clock);
    manager.SetActive(true);
    TServiceInfo* a = manager.ServiceByName("srvA");
    TServiceInfo* b = manager.ServiceByName("srvB");
    // A set, since the pump may run several times with three calls in each round. One call let
    // through would add the empty string, and a pump that never ran would leave the set empty;
    // either breaks the comparison below.
    std::set<std::string> refusals;
    manager.SetWaitPump([&] {
        refusals.insert(ErrorOf([&] { manager.BuildServicesList(); }));
        refusals.insert(ErrorOf([&] { b->StopService(true); }));
        refusals.insert(ErrorOf([&] { manager.SetActive(false); }));
    });
    // This stop takes 300 ms, so the look at 250 still finds it under way and the wait has to
    // continue after calls were refused.
    a->StopService(true);

    EXPECT_EQ(refusals,
              (std::set<std::string>{"Gestore dei servizi occupato: attesa di un servizio in corso"}));
    EXPECT_EQ(a->State(), ServiceState::Stopped);
    // The refused BuildServicesList left the entries alone, so the pointer taken before the wait
    // is still the one the manager holds.
    EXPECT_EQ(manager.ServiceByName("srvA"), a);
    EXPECT_FALSE(Contains(standIn.JobLog(), "StopUnit srvB.service replace"));
    // Once the wait is over, the manager serves again.
    manager.SetWaitPump(nullptr);
    b->StopService(true);
    EXPECT_EQ(b->State(), ServiceState::Stopped);
}

TEST(ServiceManager, WaitsWithRealSleeps) {
    SystemdStandIn standIn({json::array({
        {{"name", "srvQuick.service"},
         {"active", "active"},
         {"sub", "running"},
         // Far more than the stop takes, so that a slow machine still sees it done after one sleep.
         {"timeout_stop_usec", 1'000'000},
         {"stop", {{0, "deactivating", "stop-sigterm"}, {50, "inactive", "dead"}}}},
        {{"name", "srvStuck.service"},
         {"active", "active"},
         {"sub", "running"},
         {"timeout_stop_usec", 200'000},
         {"stop", json::array({json::array({0, "deactivating", "stop-sigterm"})})}},
    })});
    // Time is really spent here, so the figures are small. srvQuick is dead after 50 ms, ahead of
    // the first look at 250, and srvStuck never leaves its only step, so its hint of 200 ms runs
    // out.
    SystemClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);

    TServiceInfo* quick = manager.ServiceByName("srvQuick");
    quick->StopService(true);
    EXPECT_EQ(quick->State(), ServiceState::Stopped);

    TServiceInfo* stuck = manager.ServiceByName("srvStuck");
    EXPECT_EQ(ErrorOf([&] { stuck->StopService(true); }), "Service did not react within timeframe given");
    // A timeout only reports: the entry keeps showing the stop that is still pending.
    EXPECT_EQ(stuck->State(), ServiceState::StopPending);
}

TEST(ServiceManager, StaysInactiveWhenSystemdCannotBeReached) {
    TempDir dir;
    struct Case {
        const char* name;
        // A function rather than a ready bus, so that the bus is made inside the loop, after the
        // environment variable has been set.
        std::function<std::unique_ptr<PrivateBus>()> bus;
        std::string error;
    };
    const Case cases[] = {
        {"no system bus", [] { return nullptr; },
         "Bus di sistema non raggiungibile: No such file or directory"},
        {"a bus without systemd on it", [] { return std::make_unique<PrivateBus>(); },
         "The name org.freedesktop.systemd1 was not provided by any .service files"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Nothing is created at this path, hence "No such file or directory" in the first case,
        // where no bus follows. In the second the error is the answer of a bus that was reached,
        // so PrivateBus has to come after this line and replace the address.
        ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.File("no-bus"));
        std::unique_ptr<PrivateBus> bus = test.bus();
        FakeClock clock;
        TServiceManager manager(clock);
        // The text raised by SetActive is also kept in ActivationError, for callers that look
        // later. The manager stays usable while inactive: the list is empty and a lookup gives
        // null, but a rebuild is refused with a text of its own.
        EXPECT_EQ(ErrorOf([&] { manager.SetActive(true); }), test.error);
        EXPECT_FALSE(manager.Active());
        EXPECT_EQ(manager.ActivationError(), test.error);
        EXPECT_TRUE(manager.Services().empty());
        EXPECT_EQ(manager.ServiceByName("srvVelmarDBService"), nullptr);
        EXPECT_EQ(ErrorOf([&] { manager.BuildServicesList(); }), "BuildServicesList only works when active");
    }
}

// A listing that fails halfway leaves the list the run holds, with its stopped services; the
// next one that succeeds replaces it.
TEST(ServiceManager, AFailedRebuildKeepsTheList) {
    SystemdStandIn standIn({json::array({{{"name", "srvVelmarQuimboServer.service"},
                                          {"active", "active"},
                                          {"sub", "running"},
                                          {"timeout_stop_usec", 1'000'000}},
                                         {{"name", "srvLestriService.service"}, {"loaded", false}}}),
                            true});
    StandInClock clock(standIn);
    TServiceManager manager(clock);
    manager.SetActive(true);
    TServiceInfo* quimbo = manager.ServiceByName("srvVelmarQuimboServer");
    quimbo->StopService(true);

    // Known to systemd but not yet to the manager, so its presence in the list tells whether a
    // rebuild took effect.
    standIn.AddService({{"name", "srvVelmarMaintenanceService.service"}, {"loaded", false}});
    // A listing needs both calls. Failing them one at a time covers, whatever their order, a
    // rebuild that breaks off after the other call has already been answered.
    for (const char* method : {"ListUnits", "ListUnitFiles"}) {
        SCOPED_TRACE(method);
        // One failure only: the next call of this method works again, which the rebuild after the
        // loop needs.
        standIn.FailCalls(method, 1);
        EXPECT_NE(ErrorOf([&] { manager.BuildServicesList(); }).find("Did not receive a reply"),
                  std::string::npos);
        ASSERT_EQ(manager.Services().size(), 2u);
        // The same pointer, not just the same name: entries handed out earlier must survive a
        // failed rebuild along with their status.
        EXPECT_EQ(manager.ServiceByName("srvVelmarQuimboServer"), quimbo);
        EXPECT_EQ(quimbo->State(), ServiceState::Stopped);
        EXPECT_NE(manager.ServiceByName("srvLestriService"), nullptr);
        EXPECT_EQ(manager.ServiceByName("srvVelmarMaintenanceService"), nullptr);
    }
    // A rebuild that succeeds replaces the list, so pointers taken before it, such as quimbo, are
    // not used from here on.
    manager.BuildServicesList();
    EXPECT_EQ(manager.Services().size(), 3u);
    EXPECT_NE(manager.ServiceByName("srvVelmarMaintenanceService"), nullptr);
}

TEST(ServiceManager, FindsAServiceInstalledAfterTheListOnlyOnceItIsRebuilt) {
    SystemdStandIn standIn({json::array({{{"name", "srvVelmarDBService.service"}}})});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);
    EXPECT_EQ(manager.ServiceByName("srvVelmarMaintenanceService"), nullptr);

    standIn.AddService({{"name", "srvVelmarMaintenanceService.service"}, {"loaded", false}});
    // Lookup searches the list already read and does not ask systemd about a name it lacks.
    EXPECT_EQ(manager.ServiceByName("srvVelmarMaintenanceService"), nullptr);
    manager.BuildServicesList();
    TServiceInfo* maintenance = manager.ServiceByName("srvVelmarMaintenanceService");
    ASSERT_NE(maintenance, nullptr);
    EXPECT_EQ(maintenance->State(), ServiceState::Stopped);
    EXPECT_EQ(maintenance->StartType(), ServiceStartType::Automatic);

    // Deactivating empties the list, and activating again reads it anew: two entries, the first
    // service and the one added since.
    manager.SetActive(false);
    EXPECT_FALSE(manager.Active());
    EXPECT_TRUE(manager.Services().empty());
    manager.SetActive(true);
    EXPECT_EQ(manager.Services().size(), 2u);
}

namespace {

// Does nothing, yet it must be installed: by default SIGALRM ends the process, and an ignored
// signal would interrupt no call.
void Tick(int) {}

} // namespace

// The operator's stop comes as a signal, served by the program at its own time: a call to
// systemd that the signal interrupts is made again, not failed. A timer interrupts the calls
// here a thousand times a second.
TEST(ServiceManager, ACallInterruptedByASignalIsMadeAgain) {
    SystemdStandIn standIn({json::array(
        {{{"name", "srvVelmarQuimboServer.service"}, {"active", "active"}, {"sub", "running"}}})});
    FakeClock clock;
    TServiceManager manager(clock);
    manager.SetActive(true);
    TServiceInfo* service = manager.ServiceByName("srvVelmarQuimboServer");
    ASSERT_NE(service, nullptr);

    struct sigaction tick {
    }, previous{};
    tick.sa_handler = Tick; // no SA_RESTART: a wait the signal ends reports EINTR
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, &previous);
    // Interval first, then the first expiry, both 1000 microseconds. The all-zero `off` is what
    // disarms the timer afterwards.
    itimerval often{{0, 1000}, {0, 1000}}, off{};
    setitimer(ITIMER_REAL, &often, nullptr);
    std::string failure;
    // Three hundred rounds make it likely that signals land inside a call to systemd. The loop
    // ends at the first failure and keeps its text, so the check can wait until the timer is off.
    for (int i = 0; i < 300 && failure.empty(); ++i)
        failure = ErrorOf([&] {
            service->RefreshStatus();
            service->QueryConfig();
            service->ControlsAccepted();
        });
    // The timer goes off before the old handler comes back; in the other order a late SIGALRM
    // could meet the default action and end the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(service->State(), ServiceState::Running);
}
