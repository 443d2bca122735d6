// Whole unattended updates as an operator starts them: the built NolvoUpdate.EXE with --console
// from the program folder of a complete installation, through the launcher, the mirror and the
// wizard, against the sandbox update server, the back-office stub, systemd's stand-in and real
// databases; afterwards, what the run left behind.
#include "Installation.h"
#include "RunChecks.h"
#include "support/EventWaits.h"
#include "support/FileHolder.h"

#include "support/EventWaits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// True once the process (not a child of this one) has ended, within the limit.
bool Ended(pid_t pid) {
    int fd = PidFd(pid);
    if (fd < 0)
        return errno == ESRCH;
    pollfd ready{fd, POLLIN, 0};
    bool ended = poll(&ready, 1, static_cast<int>(kHangLimit.count())) > 0;
    close(fd);
    return ended;
}

} // namespace

TEST(ConsoleUpdate, FromTheFirstPageToTheResultsPage) {
    Installation installation;
    std::set<std::string> temporaryBefore = TemporaryEntries();

    int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

    std::string terminal = installation.Terminal();
    EXPECT_EQ(code, 0) << "the launcher ends with the run's code\n" << terminal;
    EXPECT_FALSE(installation.WizardRunning());
    for (const char* page :
         {"== Benvenuti! ==", "== Aggiornamenti disponibili ==", "== Aggiornamenti opzionali ==",
          "== Recupero degli aggiornamenti ==", "== Aggiornamento terminato! =="})
        EXPECT_EQ(Count(terminal, page), 1u) << page << "\n" << terminal;
    EXPECT_EQ(terminal.find("ERRORE"), std::string::npos) << terminal;
    ExpectACompleteUpdate(installation);
    ExpectNoSecretAnywhere(installation, temporaryBefore);
}

// The whole run over FTP over TLS, against a server that takes a data connection only when it
// resumes the control connection's TLS session: the notes', the programs' and the scripts'
// archives among them, each a download after a listing and an upload on one session.
TEST(ConsoleUpdate, OverTlsWithAServerThatRequiresSessionReuse) {
    InstallationOptions options;
    options.ftps = true;
    Installation installation(options);
    std::set<std::string> temporaryBefore = TemporaryEntries();

    int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

    std::string terminal = installation.Terminal();
    EXPECT_EQ(code, 0) << terminal;
    EXPECT_EQ(terminal.find("ERRORE"), std::string::npos) << terminal;
    ExpectACompleteUpdate(installation);
    ExpectNoSecretAnywhere(installation, temporaryBefore);
    std::vector<RecordedCommand> commands = installation.sandbox.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const RecordedCommand& command) { return command.cmd == "AUTH"; }));
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const RecordedCommand& command) {
        return command.cmd == "RETR" && command.arg.size() > 4 &&
               command.arg.substr(command.arg.size() - 4) == ".zip";
    })) << "the archives came over FTP";
}

// The level the server database still needs fails there: the run says so, ends with 1, leaves
// the suite locked and the level unrecorded, and still holds no secret in what it wrote.
TEST(ConsoleUpdate, AFailingLevelOnTheServerDatabaseEndsTheRunWithOne) {
    DatabaseLevels levels;
    levels.alfa = 3; // ALFA needs levels 4 and 5 only, SERVER levels 2 to 5
    Installation installation(levels);
    std::ofstream(installation.Served("SQL/000003.SQL"), std::ios::binary)
        << "DELETE FROM TABELLA_CHE_NON_ESISTE\r\n";
    std::set<std::string> temporaryBefore = TemporaryEntries();

    int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

    std::string terminal = installation.Terminal();
    EXPECT_EQ(code, 1) << terminal;
    EXPECT_FALSE(installation.WizardRunning());
    // The log names the script and the database; the error box, once, the server's reason.
    EXPECT_NE(terminal.find("in esecuzione script SQL \"000003\" per il database \"SERVER\""),
              std::string::npos)
        << terminal;
    EXPECT_EQ(Count(terminal, "ERRORE: "), 1u) << terminal;
    EXPECT_NE(terminal.find("Table unknown\nTABELLA_CHE_NON_ESISTE", terminal.find("ERRORE: ")),
              std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("== Aggiornamento terminato! =="), std::string::npos) << terminal;
    EXPECT_EQ(installation.RecordedLevels("ALFA"), "DB 1, DB 2, DB 3, DB 4, DB 5, TXT 3, TXT 9");
    EXPECT_EQ(installation.RecordedLevels("SERVER"), "DB 1, DB 2, TXT 3")
        << "the level before the failing one stays, the failing one is not recorded";
    EXPECT_NE(ReadFile(installation.Program("RinnovoErrors.log"))
                  .find("Error executing file 000003 in alias SERVER"),
              std::string::npos)
        << ReadFile(installation.Program("RinnovoErrors.log"));
    EXPECT_TRUE(std::filesystem::exists(installation.Program("NolvoUpdate.lock")))
        << "a failed run leaves the suite locked";
    nlohmann::json report = RunReportOf(installation);
    EXPECT_EQ(report.value("outcome", ""), "failed") << report.dump(2);
    EXPECT_EQ(ReportedLevels(report), (std::vector<std::string>{"ALFA 3->5", "BETA 4->5", "SERVER 1->2"}))
        << report.dump(2);
    EXPECT_NE(report.value("errors", nlohmann::json::array()).dump().find("000003"), std::string::npos)
        << report.dump(2);
    // The run's notice goes out before the scripts start; the failure's follows it.
    EXPECT_EQ(BackOfficeSubjects(installation),
              (std::vector<std::string>{"Aggiornamento terminato", "Errore durante l'aggiornamento"}));
    EXPECT_TRUE(std::filesystem::is_empty(installation.dir.File("tmp")));
    ExpectNoSecretAnywhere(installation, temporaryBefore);
}

// A server that cannot be reached ends the run with its reason: the last error line and the
// report give it, not that there is no connection.
TEST(ConsoleUpdate, AServerOutOfReachIsNamedInTheLastErrorLine) {
    Installation installation;
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        std::string reason;
    } cases[] = {
        {"a closed port", {{"UpdateServerFtpPort", "1"}}, "Connessione rifiutata dal server 127.0.0.1:1"},
        {"an unknown host", {{"UpdateServerHost", "rinnovo-server.invalid"}}, "Nome del server"},
        {"a refused login",
         {{"FtpPassword", "NonQuella-" + installation.FtpPassword()}},
         "Accesso al server 127.0.0.1:" + std::to_string(installation.sandbox.FtpPort()) + " rifiutato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.ChangeDeploySettings(
            {{"UpdateServerHost", installation.sandbox.Host()},
             {"UpdateServerFtpPort", std::to_string(installation.sandbox.FtpPort())},
             {"FtpPassword", installation.FtpPassword()}});
        installation.ChangeDeploySettings(c.settings);
        std::filesystem::remove(installation.dir.File("terminal.txt"));

        int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

        std::string terminal = installation.Terminal();
        EXPECT_EQ(code, 1) << terminal;
        size_t last = terminal.rfind("ERRORE: ");
        ASSERT_NE(last, std::string::npos) << terminal;
        std::string lastError = terminal.substr(last, terminal.find('\n', last) - last);
        EXPECT_NE(lastError.find(c.reason), std::string::npos) << terminal;
        EXPECT_EQ(terminal.find("Non connesso al server FTP"), std::string::npos) << terminal;
        nlohmann::json report = RunReportOf(installation);
        EXPECT_EQ(report.value("outcome", ""), "failed") << report.dump(2);
        EXPECT_NE(report.value("error", "").find(c.reason), std::string::npos) << report.dump(2);
    }
}

// The maintenance service comes with this run: its program installs the unit, and its control
// program, started for the first configuration, stays open as a tool left on the screen does,
// until the test lets it go. The operator's console has the run's end all the same.
TEST(ConsoleUpdate, AControlProgramThatStaysDoesNotHoldUpTheEndOfTheRun) {
    Installation installation;
    const std::string fifo = installation.dir.File("control.fifo");
    const std::string started = installation.dir.File("control.started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC); // the control program's read never ends
    ASSERT_GE(held, 0);
    const std::string control = installation.Served("VelmarMaintenanceControl.exe");
    std::ofstream(control, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\n"
           "echo \"$$ $*\" > '"
        << started << ".tmp' && mv '" << started << ".tmp' '" << started
        << "'\n"
           "read line < '"
        << fifo << "'\n";
    std::filesystem::permissions(control, std::filesystem::perms(0755));

    int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

    std::string terminal = installation.Terminal();
    EXPECT_EQ(code, 0) << terminal;
    std::string log = ReadFile(installation.Program("Rinnovo.log"));
    EXPECT_NE(log.find("Installazione automatica del servizio \"VelmarMaintenance\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("Prima configurazione automatica del servizio \"VelmarMaintenance\""),
              std::string::npos)
        << log;
    ASSERT_TRUE(WaitForText(started, "AUTOCONFIGURATION")) << log;
    std::istringstream line(ReadFile(started));
    pid_t controlPid = 0;
    std::string argument;
    line >> controlPid >> argument;
    EXPECT_EQ(argument, "AUTOCONFIGURATION");
    ASSERT_GT(controlPid, 0) << "the control program was started";
    EXPECT_EQ(kill(controlPid, 0), 0) << "the control program is still open";

    // Let go, it ends.
    ASSERT_EQ(write(held, "\n", 1), 1);
    EXPECT_TRUE(Ended(controlPid));
    close(held);
}

// Once services are stopped, a run that ends at once still starts them again: the operator's
// stop (a signal to the launcher, passed on to the wizard) and a question the console has no
// answer for. The services' record is gone afterwards, and the report tells how the run ended.
TEST(ConsoleUpdate, EveryEndAfterTheServicesStoppedStartsThemAgain) {
    struct Case {
        const char* what;
        std::function<void(Installation&)> arrange;
        bool stopSignal; // SIGTERM once the first service is stopped
        int code;
        const char* outcome;
        bool locked;
    } cases[] = {
        {"SIGTERM while the services stop", [](Installation&) {}, true, 3, "stopped", false},
        {"the locked-files question without --locked-files",
         [](Installation& installation) { installation.dir.Write("Velmar/VELMAR.EXE", "the old program"); },
         false, 2, "failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation installation(SlowStoppingServices());
        c.arrange(installation);
        std::unique_ptr<FileHolder> holder;
        if (!c.stopSignal)
            holder = std::make_unique<FileHolder>(installation.Program("VELMAR.EXE"));

        pid_t launcher = installation.Start({"--console", "--backup-confirmed"});
        if (c.stopSignal) {
            ASSERT_TRUE(WaitForText(installation.dir.File("terminal.txt"),
                                    "Fermato il servizio \"Richieste remote al database\""))
                << installation.Terminal();
            kill(launcher, SIGTERM);
        }
        int code = Installation::Wait(launcher);

        std::string terminal = installation.Terminal();
        EXPECT_EQ(code, c.code) << terminal;
        EXPECT_TRUE(installation.WaitUntilNoWizardRuns());
        for (const char* service : {"srvVelmarDBService", "srvVelmarQuimboServer"})
            EXPECT_EQ(installation.ServiceState(service), "active") << service << "\n" << terminal;
        EXPECT_FALSE(std::filesystem::exists(installation.Program("Rinnovo-services.txt")));
        EXPECT_EQ(std::filesystem::exists(installation.Program("NolvoUpdate.lock")), c.locked) << terminal;
        nlohmann::json report = RunReportOf(installation);
        EXPECT_EQ(report.value("outcome", ""), c.outcome) << report.dump(2);
        EXPECT_EQ(report.value("suiteLocked", !c.locked), c.locked) << report.dump(2);
        EXPECT_EQ(installation.RecordedLevels("ALFA"), "DB 1, DB 2, TXT 3") << "no database is touched";
    }
}
