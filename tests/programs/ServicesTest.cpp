#include "programs/Services.h"

#include "common/RegionalFormats.h"
#include "platform/ServiceError.h"
#include "support/ScriptedView.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>

using nlohmann::json;
using platform::ServiceState;

namespace {

std::bitset<16> Rows(std::initializer_list<size_t> rows) {
    std::bitset<16> set;
    for (size_t row : rows)
        set.set(row);
    return set;
}

json Running(const std::string& service) {
    return {{"name", service + ".service"}, {"active", "active"}, {"sub", "running"}};
}

json Stopped(const std::string& service, const std::string& fileState) {
    return {{"name", service + ".service"}, {"file_state", fileState}};
}

// The run's service steps against the systemd stand-in, on its virtual clock, with the manager
// made as the start-up makes it.
struct ServicesRun {
    explicit ServicesRun(const json& units) : standIn({units, true}), clock(standIn) {
        state.ProgramFolder = dir.Path() + "/";
        manager = CreateServiceManager(clock);
    }

    ServicesContext Context() { return {state, view, log, *manager}; }

    // The log lines without their time stamps.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : view.resultLines)
            lines.push_back(line.substr(log.LogTimestamp().size()));
        return lines;
    }

    SystemdStandIn standIn;
    StandInClock clock;
    TempDir dir;
    GlobalState state;
    ScriptedView view;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    std::unique_ptr<platform::TServiceManager> manager;
};

} // namespace

// Row 3 running, row 7 stopped but automatic (installed, not loaded), row 9 stopped and manual,
// row 0 not installed, and a service of the machine that is none of the suite's.
TEST(Services, StopsTheRunningRowsAndStartsThemWithTheAutomaticOnes) {
    json quimbo = Running("srvVelmarQuimboServer");
    quimbo["timeout_stop_usec"] = 2'000'000;
    quimbo["timeout_start_usec"] = 3'000'000;
    json mirund = Stopped("srvMirundStatsService", "enabled");
    mirund["loaded"] = false;
    ServicesRun run(json::array({quimbo, mirund, Stopped("srvLestriService", "static"), Running("cron")}));
    ASSERT_TRUE(run.manager->Active());

    StopServices(run.Context());
    EXPECT_EQ(run.state.StoppedServices, Rows({3}));
    EXPECT_EQ(run.state.ServicesToStart, Rows({3, 7}));
    EXPECT_EQ(run.standIn.JobLog(),
              (std::vector<std::string>{"StopUnit srvVelmarQuimboServer.service replace"}));
    EXPECT_EQ(run.clock.TickMs(), 250u);
    EXPECT_EQ(run.LogLines(), (std::vector<std::string>{"Fermato il servizio \"Quimbo Server\"..."}));
    EXPECT_EQ(run.view.labelsShown,
              (std::vector<std::string>{"lbOp=Operazioni preliminari: interruzione dei servizi...",
                                        "lbSQLnote=Quimbo Server", "lbSQLnote=", "lbOp="}));
    EXPECT_GE(run.view.pumps, 1);

    run.view.labelsShown.clear();
    RestartServices(run.Context());
    EXPECT_EQ(run.standIn.JobLog(),
              (std::vector<std::string>{"StopUnit srvVelmarQuimboServer.service replace",
                                        "StartUnit srvVelmarQuimboServer.service replace",
                                        "StartUnit srvMirundStatsService.service replace"}));
    EXPECT_EQ(run.LogLines(),
              (std::vector<std::string>{"Fermato il servizio \"Quimbo Server\"...",
                                        "Avviato il servizio \"Quimbo Server\"...",
                                        "Avviato il servizio \"Mirund: pubblicazione fabbisogno\"..."}));
    EXPECT_EQ(
        run.view.labelsShown,
        (std::vector<std::string>{"lbOp=Operazioni finali: riavvio dei servizi...", "lbSQLnote=Quimbo Server",
                                  "lbSQLnote=Mirund: pubblicazione fabbisogno"}));
    for (const char* service : {"srvVelmarQuimboServer", "srvMirundStatsService", "srvLestriService", "cron"})
        run.manager->ServiceByName(service)->RefreshStatus();
    EXPECT_EQ(run.manager->ServiceByName("srvVelmarQuimboServer")->State(), ServiceState::Running);
    EXPECT_EQ(run.manager->ServiceByName("srvMirundStatsService")->State(), ServiceState::Running);
    EXPECT_EQ(run.manager->ServiceByName("srvLestriService")->State(), ServiceState::Stopped);
    EXPECT_EQ(run.manager->ServiceByName("cron")->State(), ServiceState::Running);
}

// A row that fails is logged and the next row follows; one whose stop failed keeps a cached
// state other than Stopped and is not started at the end. A start that fails, or that systemd
// retries for ever, is reported as a failed start when it shows, not waited for; the view is
// served all the while.
TEST(Services, AFailingRowIsLoggedAndTheOthersGoOn) {
    json refusing = Running("srvVelmarDBService");
    refusing["can_stop"] = false;
    json stuck = Running("srvVelmarPavoltSoloService");
    stuck["timeout_stop_usec"] = 1'000'000;
    stuck["stop"] = json::array({json::array({0, "deactivating", "stop-sigterm"})});
    json failing = Stopped("srvCorvaneService", "enabled");
    failing["start"] = {{0, "activating", "start"}, {100, "failed", "failed"}};
    json looping = Stopped("srvBrenolAppService", "enabled");
    looping["start"] = {
        {0, "activating", "start"}, {2000, "activating", "auto-restart"}, {2000, "activating", "start"}};
    looping["start_loop"] = 1;
    ServicesRun run(json::array({refusing, stuck, Running("srvVelmarSelkoServer"), failing, looping,
                                 Stopped("srvVelmarDravoServer", "enabled")}));

    StopServices(run.Context());
    EXPECT_EQ(run.state.StoppedServices, Rows({2, 4, 6}));
    EXPECT_EQ(run.state.ServicesToStart, Rows({2, 4, 6, 8, 10, 11}));
    EXPECT_EQ(run.LogLines(),
              (std::vector<std::string>{"Errore <Service cannot be Stopped>",
                                        "Errore <Service did not react within timeframe given>",
                                        "Fermato il servizio \"Selko Server\"..."}));
    EXPECT_EQ(run.view.labels["lbOp"], "");
    EXPECT_EQ(run.view.labels["lbSQLnote"], "");

    const int pumpsBefore = run.view.pumps;
    run.clock.sleeps.clear();
    const uint64_t restartMs = run.clock.TickMs();
    RestartServices(run.Context());
    std::vector<std::string> lines = run.LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"Avviato il servizio \"Selko Server\"...",
                                        "Errore <non si è avviato: failed/failed>",
                                        "Errore <non si è avviato: activating/auto-restart>",
                                        "Avviato il servizio \"Dravo: pacchi da sistemi esterni\"..."}));
    // Selko, Corvane and Dravo at the first look, Brenol at the first look after its first retry.
    EXPECT_EQ(run.clock.TickMs() - restartMs, 250u + 250u + 3750u + 250u);
    // Once before each of the four starts, and after every slice of their waits.
    EXPECT_EQ(run.view.pumps - pumpsBefore, 4 + static_cast<int>(run.clock.sleeps.size()));
    std::vector<std::string> jobs = run.standIn.JobLog();
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "StartUnit srvVelmarDBService.service replace"), 0);
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "StartUnit srvVelmarPavoltSoloService.service replace"),
              0);

    // The pass takes its pump away when it ends: a wait outside it serves no view.
    const int pumpsAfter = run.view.pumps;
    run.manager->ServiceByName("srvVelmarSelkoServer")->StopService(true);
    EXPECT_EQ(run.view.pumps, pumpsAfter);
}

// After the stop, the list is built again (the database run does, once it installed the
// maintenance service). A rebuild that fails keeps the list, so what was stopped is started;
// a service the run stopped that is gone from a new list is named in an error, not skipped.
TEST(Services, WhatTheRunStoppedIsStartedOrNamedAfterARebuild) {
    struct Case {
        const char* name;
        std::function<void(SystemdStandIn&)> change;
        bool rebuildFails;
        std::vector<std::string> lines;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {"the rebuild fails",
         [](SystemdStandIn& standIn) { standIn.FailCalls("ListUnitFiles", 1); },
         true,
         {"Avviato il servizio \"Quimbo Server\"...", "Avviato il servizio \"Selko Server\"..."},
         {"srvVelmarQuimboServer", "srvVelmarSelkoServer"}},
        {"a stopped service is uninstalled",
         [](SystemdStandIn& standIn) { standIn.RemoveService("srvVelmarQuimboServer.service"); },
         false,
         {"Errore <Il servizio \"Quimbo Server\" non risulta più installato: non è stato riavviato>",
          "Avviato il servizio \"Selko Server\"..."},
         {"srvVelmarSelkoServer"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServicesRun run(json::array({Running("srvVelmarQuimboServer"), Running("srvVelmarSelkoServer")}));
        StopServices(run.Context());
        ASSERT_EQ(run.state.StoppedServices, Rows({3, 6}));
        test.change(run.standIn);
        bool failed = false;
        try {
            run.manager->BuildServicesList();
        } catch (const platform::ServiceError&) {
            failed = true;
        }
        EXPECT_EQ(failed, test.rebuildFails);

        run.view.resultLines.clear();
        RestartServices(run.Context());
        EXPECT_EQ(run.LogLines(), test.lines);
        EXPECT_EQ(run.state.Record.ServicesStarted, test.started);
    }
}

TEST(Services, AStateThatCannotBeMappedEndsTheStepBeforeAnythingStops) {
    json cleaning = {
        {"name", "srvVelmarTarvelServer.service"}, {"active", "maintenance"}, {"sub", "cleaning"}};
    ServicesRun run(json::array({Running("srvVelmarOrdiviRx"), cleaning, Running("srvVelmarQuimboServer")}));

    try {
        StopServices(run.Context());
        FAIL() << "the record pass went on";
    } catch (const platform::ServiceError& error) {
        EXPECT_STREQ(error.what(), "Service State unknown");
    }
    EXPECT_TRUE(run.standIn.JobLog().empty());
    EXPECT_TRUE(run.view.labelsShown.empty());
}

TEST(Services, WithoutSystemdTheRunGoesOnWithoutServices) {
    TempDir dir;
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.File("no-bus"));
    FakeClock clock;
    std::unique_ptr<platform::TServiceManager> manager = CreateServiceManager(clock);
    ASSERT_FALSE(manager->Active());

    GlobalState state;
    state.ProgramFolder = dir.Path() + "/";
    ScriptedView view;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    ServicesContext context{state, view, log, *manager};
    StopServices(context);
    RestartServices(context);

    ASSERT_EQ(view.resultLines.size(), 1u);
    EXPECT_EQ(
        view.resultLines[0].substr(log.LogTimestamp().size()),
        "Gestore dei servizi di sistema non raggiungibile (Bus di sistema non raggiungibile: No such file or "
        "directory): i servizi di Velmar non vengono fermati né riavviati");
    EXPECT_TRUE(state.StoppedServices.none());
    EXPECT_TRUE(state.ServicesToStart.none());
    EXPECT_TRUE(view.labelsShown.empty());
}

namespace {

std::string RecordText(const ServicesRun& run) {
    return run.dir.Read("Rinnovo-services.txt");
}

json StartsThenFails(json unit) {
    unit["timeout_start_usec"] = 1'000'000;
    unit["start"] = {{0, "activating", "start"}, {100, "failed", "failed"}};
    return unit;
}

} // namespace

// What the run owes the services is on disk from before the first stop until they run again; a
// service that does not start stays owed.
TEST(Services, TheRestartRecordLastsFromBeforeTheFirstStopUntilTheServicesRun) {
    ServicesRun run(json::array({Running("srvVelmarDBService"), StartsThenFails(Running("srvCorvaneService")),
                                 Stopped("srvVelmarDravoServer", "enabled"), Running("cron")}));
    std::string atFirstStop;
    run.view.onPump = [&] {
        if (atFirstStop.empty() && run.standIn.JobLog().empty())
            atFirstStop = RecordText(run);
    };

    StopServices(run.Context());
    EXPECT_EQ(atFirstStop, "srvVelmarDBService\r\nsrvCorvaneService\r\nsrvVelmarDravoServer\r\n");
    EXPECT_EQ(std::filesystem::status(run.dir.File("Rinnovo-services.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    run.view.onPump = nullptr;
    RestartServices(run.Context());
    EXPECT_EQ(RecordText(run), "srvCorvaneService\r\n") << "the service that did not start is still owed";

    // A service someone else started meanwhile is owed no more.
    run.standIn.SetState("srvCorvaneService.service", "active", "running");
    run.manager->BuildServicesList();
    RestartServicesLeftStopped(run.Context());
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("Rinnovo-services.txt"))) << RecordText(run);
}

// The next start finds the record of a run that died with services stopped: it starts them,
// whatever their start type, and says so; a name that is none of the suite's services is never
// started; what does not start stays owed by the next run.
TEST(Services, TheNextStartStartsWhatARunThatDiedLeftStopped) {
    ServicesRun run(json::array({Stopped("srvVelmarDBService", "static"),
                                 StartsThenFails(Stopped("srvCorvaneService", "enabled")),
                                 Running("srvVelmarQuimboServer"), Stopped("cron", "enabled")}));
    run.dir.Write("Rinnovo-services.txt",
                  "srvVelmarDBService\r\nsrvVelmarQuimboServer\r\nsrvCorvaneService\r\nsrvVelmarOrdiviTx\r\n"
                  "cron\r\n");

    RestartServicesLeftStopped(run.Context());

    EXPECT_EQ(run.standIn.JobLog(),
              (std::vector<std::string>{"StartUnit srvVelmarDBService.service replace",
                                        "StartUnit srvCorvaneService.service replace"}));
    std::vector<std::string> lines = run.LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Un aggiornamento precedente non è terminato e ha lasciato fermi i servizi \"Richieste "
              "remote al database\", \"Quimbo Server\", \"Corvane server\", \"Invio dati agli "
              "impianti\": vengono riavviati");
    EXPECT_EQ(lines[1], "Avviato il servizio \"Richieste remote al database\"...");
    EXPECT_EQ(lines[2].rfind("Errore <", 0), 0u) << lines[2];
    EXPECT_EQ(RecordText(run), "srvCorvaneService\r\n");
    EXPECT_EQ(run.state.StoppedServices, Rows({8}));
    EXPECT_EQ(run.state.ServicesToStart, Rows({8}));
}

// A run killed while a service was stopping leaves it stopping: the next start waits for the stop
// to end, then starts it, rather than pass over a service that is not yet stopped and forget it.
TEST(Services, TheNextStartWaitsForAStopARunThatDiedLeftUnderWay) {
    json unit = {{"name", "srvVelmarQuimboServer.service"},
                 {"active", "active"},
                 {"sub", "running"},
                 {"file_state", "static"},
                 {"stop", {{0, "deactivating", "stop-sigterm"}, {300, "inactive", "dead"}}},
                 {"start", {{0, "activating", "start"}, {300, "active", "running"}}}};
    ServicesRun run(json::array({unit}));
    run.manager->ServiceByName("srvVelmarQuimboServer")->StopService(false);
    run.dir.Write("Rinnovo-services.txt", "srvVelmarQuimboServer\r\n");
    run.manager->BuildServicesList();
    ASSERT_EQ(run.manager->ServiceByName("srvVelmarQuimboServer")->State(), ServiceState::StopPending);

    RestartServicesLeftStopped(run.Context());

    EXPECT_EQ(run.standIn.JobLog(),
              (std::vector<std::string>{"StopUnit srvVelmarQuimboServer.service replace",
                                        "StartUnit srvVelmarQuimboServer.service replace"}));
    EXPECT_EQ(run.manager->ServiceByName("srvVelmarQuimboServer")->State(), ServiceState::Running);
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("Rinnovo-services.txt")));
}
