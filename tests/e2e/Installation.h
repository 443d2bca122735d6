#pragma once

#include "support/BackOfficeStub.h"
#include "support/FirebirdServer.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The databases' levels and notes levels at the start ('DB' rows 1 to the level).
struct DatabaseLevels {
    int alfa = 2;
    int beta = 4;
    int server = 1;
    int notes = 3;
};

// How an installation differs from the usual one.
struct InstallationOptions {
    DatabaseLevels levels;
    // SERVER on the loopback Firebird server; without it only the embedded databases stand behind
    // the aliases to update.
    bool serverDatabase = true;
    // The suite's services, as units of systemd's stand-in; null: the database service running
    // and the machine counter stopped but set to start.
    nlohmann::json units = {};
    // The update server takes FTP over TLS only, every data connection resuming its control
    // connection's TLS session, and the deployment file asks for it (UpdateServerFtps=1).
    bool ftps = false;
};

// The suite's database service running and stopping slowly enough that a stop lands while it
// does, and a unit started by hand (static), which nobody but the run that stopped it starts again.
InstallationOptions SlowStoppingServices();

// A whole installation as an operator's computer has it, in a folder of the test's own: the
// program folder with the built NolvoUpdate.EXE and the suite's decompressor, the alias file,
// the settings stores and the deployment file; and every peer a run talks to: the sandbox update
// server publishing the sample release (with the built updater and the signed sample update
// library), the back-office stub, systemd's manager played on a private bus, and a Firebird
// server on loopback. Four databases stand behind the aliases: ALFA and BETA and the
// common-data database embedded, SERVER on the loopback server (a "server/port:path" alias).
// Every password is one of its own, made for this installation.
class Installation {
public:
    explicit Installation(const DatabaseLevels& levels = {});
    explicit Installation(const InstallationOptions& options);
    // Ends a wizard still running from the program folder.
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Starts NolvoUpdate.EXE from the program folder as the operator does, with `arguments`, and
    // `environment` on top of what the installation sets, in a process group of its own; its
    // terminal output goes to Terminal(), or to `terminalFd` when one is given.
    pid_t Start(const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& environment = {},
                int terminalFd = -1);
    // The processes running from the program folder (launchers and the wizard).
    std::vector<pid_t> ProgramProcesses() const;
    // The exit code of a program started, once it has ended; -1 when a signal ended it, -2 when
    // it hung (it is then killed).
    static int Wait(pid_t pid);
    // True while a wizard runs from the program folder.
    bool WizardRunning() const;
    // Waits until no wizard runs from the program folder (they are not this process's children:
    // each is waited for through a pidfd); false when one still runs at the limit.
    bool WaitUntilNoWizardRuns() const;

    // Everything the program and its later processes wrote on the terminal.
    std::string Terminal() const;
    // A file of the program folder, and one the update server serves from its release folder.
    std::string Program(const std::string& name) const;
    std::string Served(const std::string& name) const;
    // The first field of a query's first row on the database of alias ALFA, BETA or SERVER.
    std::string Query(const std::string& alias, const std::string& sql) const;
    // The ActiveState of a service ("srvVelmarDBService") as systemd's stand-in has it now, read
    // as the program reads it; empty when there is no such unit.
    std::string ServiceState(const std::string& service) const;
    // The file of the embedded database of alias ALFA, BETA or NOLVOCOMMONDATA.
    std::string DatabaseFile(const std::string& alias) const;
    // The levels a database recorded, as "DB 1, DB 2, TXT 3".
    std::string RecordedLevels(const std::string& alias) const;

    // Writes the deployment file again with these settings changed (an empty value leaves one out).
    void ChangeDeploySettings(const std::map<std::string, std::string>& changes);

    // The secrets the installation's settings hold.
    const std::string& FtpPassword() const { return sandbox.Password(); }
    const std::string& DatabasePassword() const { return firebird.Password(); }
    // Where the run may write: the installation's folder (its deployment file, which holds the
    // secrets, aside) and the database files.
    std::vector<std::string> WrittenFiles() const;

    // The peers, for the checks of what they received.
    TempDir dir;
    FirebirdServer firebird;
    UpdateServerSandbox sandbox;
    BackOfficeStub backOffice;
    SystemdStandIn systemd;

private:
    std::map<std::string, std::string> m_deployValues;
    std::string m_serverDatabase;
    TestDatabase m_alfa, m_beta, m_common;
};

// Reads a whole file; empty when it is not there.
std::string ReadFile(const std::string& path);
