#pragma once
// An installation an update run works on, as the flow tests and the downtime benchmark build it:
// the sandbox update server with the sample release (database level 5, the scripts of levels 2 to
// 5), three databases of the suite (at levels 2, 4 and 5) and the common one, systemd's manager
// played on a private bus with three of the suite's services, the back-office stub, and the
// wizard made as main makes it over the folder's settings stores and deployment file.
#include "support/BackOfficeStub.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <utility>

struct UpdateInstallation {
    // `decompressor`: the suite's Torchio.EXE, which comes with the suite, not with the update.
    explicit UpdateInstallation(const std::string& decompressor) {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("units"));
        dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
        std::filesystem::copy_file(decompressor, Program("Torchio.EXE"));
        std::string aliases;
        for (const auto& [alias, database] : {std::pair<std::string, const TestDatabase*>{"ALFA", &alfa},
                                              {"BETA", &beta},
                                              {"GAMMA", &gamma},
                                              {"NOLVOCOMMONDATA", &common}})
            aliases += "[" + alias + "]\r\nDatabase=" + database->Path() + "\r\nSQLDIALECT=3\r\n";
        dir.Write("Velmar/VelmarAliases.ini", aliases);
        dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                                "\r\n\"AliasesToUpdate\"=\"GAMMA,ALFA,BETA\"\r\n");
        WriteDeployFile("unused-by-embedded", sandbox.Password());
        clock.now = std::chrono::system_clock::now();
        session.InstallGroups(1, 4);
        view.checked["cbPassiveMode"] = true;
    }

    // The wizard works in the program folder: the process leaves it before it is removed, or the
    // next server started would begin in a folder that is gone.
    ~UpdateInstallation() { static_cast<void>(chdir("/")); }
    UpdateInstallation(const UpdateInstallation&) = delete;
    UpdateInstallation& operator=(const UpdateInstallation&) = delete;

    void WriteDeployFile(const std::string& databasePassword, const std::string& ftpPassword) {
        dir.Write("rinnovo.ini",
                  SandboxDeployFile(sandbox, ftpPassword, backOffice.Address(), databasePassword), 0600);
    }

    // A wizard as a new start of the program makes it; the one before goes first.
    Wizard* MakeWizard() {
        return &session.MakeWizard(view, dir.File("Velmar/NolvoUpdate.EXE"), {"MIRROREXE"});
    }

    std::string LogText() const { return view.ResultText(); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    std::string Program(const std::string& name) const { return dir.File("Velmar/" + name); }
    std::string Served(const std::string& name) const { return sandbox.LocalPath("/Updates/Velmar/" + name); }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    UpdateServerSandbox sandbox;
    BackOfficeStub backOffice;
    SystemdStandIn systemd{{SuiteServiceUnits(), true, dir.File("units")}};
    ScopedEnv unitDir{"RINNOVO_SYSTEMD_UNIT_DIR", dir.File("units")};
    TestDatabase alfa{FixtureOptions{2, 3}};
    TestDatabase beta{FixtureOptions{4, 3}};
    TestDatabase gamma{FixtureOptions{5, 3}};
    TestDatabase common{FixtureOptions{5, 9}};
    ScriptedView view;
    // The service waits sleep on the stand-in's own clock, which the test's clock moves on.
    StandInClock clock{systemd};
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    Registry& registry = session.registry;
};
