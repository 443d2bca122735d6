// Keeping the previous release and --rollback through the built program, as an operator runs
// them: an update over three older program files keeps them, --rollback puts them back with
// their times while the suite's services are stopped and started again and the databases stay
// as they are; the refusals when nothing is kept or a kept file changed; and a rollback after an
// update that failed half way, which must neither unlock the suite over that update's files nor
// lose what it kept.
#include "Installation.h"
#include "RunChecks.h"
#include "support/EventWaits.h"
#include "support/FileHolder.h"
#include "support/ImmutableFile.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kOldFiles = {{"VELMAR.EXE", "the old program"},
                                                      {"VelmarDB.dll", "the old archive library"},
                                                      {"Contab.EXE", "the old accounts"}};
constexpr time_t kOldTime = 1'577'880'000; // January 2020, long before the release's files

struct timespec TimeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mtim;
}

class PreviousReleaseRun : public ::testing::Test {
protected:
    PreviousReleaseRun() : PreviousReleaseRun(Options()) {}
    explicit PreviousReleaseRun(const InstallationOptions& options) : installation(options) {
        for (const auto& [name, bytes] : kOldFiles) {
            installation.dir.Write("Velmar/" + name, bytes, 0755);
            struct timespec times[2] = {{kOldTime, 250'000'000}, {kOldTime, 250'000'000}};
            utimensat(AT_FDCWD, installation.Program(name).c_str(), times, 0);
        }
        fs::copy_file(installation.DatabaseFile("ALFA"), alfaAtFirst.File("alfa.fdb"));
    }

    static InstallationOptions Options() {
        InstallationOptions options;
        options.serverDatabase = false;
        return options;
    }

    // Runs the program to its end; gives its code, and in `said` what it wrote on the terminal.
    int Run(const std::vector<std::string>& arguments, std::string& said) {
        installation.dir.Write("terminal.txt", "");
        int code = Installation::Wait(installation.Start(arguments));
        said = installation.Terminal();
        return code;
    }

    void Update() {
        std::string said;
        ASSERT_EQ(Run({"--console", "--backup-confirmed"}, said), 0) << said;
        for (const auto& [name, bytes] : kOldFiles)
            ASSERT_EQ(ReadFile(installation.Program(name)), ReadFile(installation.Served(name))) << name;
    }

    // An update that replaces the program files and then fails at a level of ALFA, taken back to
    // the level it had at first: it ends with 1 and leaves the suite locked, as programs and
    // databases may not match.
    void UpdateFailingAtTheDatabases() {
        fs::copy_file(alfaAtFirst.File("alfa.fdb"), installation.DatabaseFile("ALFA"),
                      fs::copy_options::overwrite_existing);
        const std::string script = ReadFile(installation.Served("SQL/000003.SQL"));
        std::ofstream(installation.Served("SQL/000003.SQL"), std::ios::binary)
            << "DELETE FROM TABELLA_CHE_NON_ESISTE\r\n";
        std::string said;
        int code = Run({"--console", "--backup-confirmed"}, said);
        std::ofstream(installation.Served("SQL/000003.SQL"), std::ios::binary) << script;
        ASSERT_EQ(code, 1) << said;
        for (const auto& [name, bytes] : kOldFiles)
            ASSERT_TRUE(ReadFile(installation.Program(name)) == ReadFile(installation.Served(name))) << name;
        ASSERT_TRUE(fs::exists(installation.Program("NolvoUpdate.lock"))) << said;
    }

    void ExpectTheOldFilesBack() {
        for (const auto& [name, bytes] : kOldFiles)
            EXPECT_TRUE(ReadFile(installation.Program(name)) == bytes) << name;
    }

    Installation installation;
    TempDir alfaAtFirst;
};

TEST_F(PreviousReleaseRun, TheFilesAnUpdateReplacedArePutBackByteForByteWithTheirTimes) {
    std::string said;
    EXPECT_EQ(Run({"--rollback"}, said), 1) << said;
    EXPECT_NE(said.find("Nessuna versione precedente dei programmi è conservata"), std::string::npos) << said;

    Update();
    EXPECT_EQ(fs::status(installation.Program("Precedente")).permissions() & fs::perms::all,
              fs::perms::owner_all);
    const std::string levels[] = {installation.RecordedLevels("ALFA"), installation.RecordedLevels("BETA")};

    ASSERT_EQ(Run({"--rollback"}, said), 0) << said;
    for (const auto& [name, bytes] : kOldFiles) {
        EXPECT_EQ(ReadFile(installation.Program(name)), bytes) << name;
        EXPECT_EQ(TimeOf(installation.Program(name)).tv_sec, kOldTime) << name;
        EXPECT_EQ(TimeOf(installation.Program(name)).tv_nsec, 250'000'000) << name;
    }
    // What the update brought that was not there before stays: no older copy of it exists.
    EXPECT_EQ(ReadFile(installation.Program("VelmarMaintenanceService.exe")),
              ReadFile(installation.Served("VelmarMaintenanceService.exe")));
    EXPECT_EQ(installation.RecordedLevels("ALFA"), levels[0]);
    EXPECT_EQ(installation.RecordedLevels("BETA"), levels[1]);
    EXPECT_NE(said.find("Il database \"ALFA\" resta al livello 5."), std::string::npos) << said;
    EXPECT_NE(said.find("devono poter lavorare con questi livelli"), std::string::npos) << said;

    nlohmann::json report = RunReportOf(installation);
    EXPECT_EQ(report["outcome"], "done") << report.dump(2);
    EXPECT_EQ(report["rollback"], true);
    EXPECT_EQ(report["filesPutBack"].size(), 3u) << report.dump(2);
    EXPECT_EQ(report["filesReplaced"].size(), 0u);
    // What the update left running was stopped for the rollback, and runs again.
    std::set<std::string> stopped(report["servicesStopped"].begin(), report["servicesStopped"].end());
    std::set<std::string> started(report["servicesStarted"].begin(), report["servicesStarted"].end());
    EXPECT_TRUE(stopped.count("srvVelmarDBService")) << report.dump(2);
    EXPECT_EQ(started, stopped) << report.dump(2);
    for (const std::string& service : stopped)
        EXPECT_EQ(installation.ServiceState(service), "active") << service;
    EXPECT_EQ(installation.ServiceState("srvVelmarDBService"), "active");
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock")));
    EXPECT_FALSE(fs::exists(installation.Program("Rinnovo-services.txt")));

    // The plan tells that the next run installs the server's release again, and it does.
    ASSERT_EQ(Run({"--plan"}, said), 0) << said;
    EXPECT_NE(said.find("rimessa con --rollback: il prossimo aggiornamento installerà di nuovo"),
              std::string::npos)
        << said;
    EXPECT_EQ(Run({"--rollback"}, said), 1) << "what was kept is back in place\n" << said;
    EXPECT_NE(said.find("Nessuna versione precedente"), std::string::npos) << said;
    Update();
    ASSERT_EQ(Run({"--plan"}, said), 0) << said;
    EXPECT_EQ(said.find("rimessa con --rollback"), std::string::npos) << said;
}

TEST_F(PreviousReleaseRun, AKeptFileThatChangedIsRefusedAndNothingIsTouched) {
    Update();
    std::string release;
    for (const auto& entry : fs::directory_iterator(installation.Program("Precedente")))
        if (entry.is_directory())
            release = entry.path();
    ASSERT_FALSE(release.empty());
    std::ofstream(release + "/1", std::ios::app) << " spoilt";

    std::string said;
    EXPECT_EQ(Run({"--rollback"}, said), 1) << said;
    EXPECT_NE(said.find("non può essere ripristinata"), std::string::npos) << said;
    for (const auto& [name, bytes] : kOldFiles)
        EXPECT_EQ(ReadFile(installation.Program(name)), ReadFile(installation.Served(name))) << name;
    nlohmann::json report = RunReportOf(installation);
    EXPECT_EQ(report["outcome"], "failed") << report.dump(2);
    EXPECT_EQ(report["servicesStopped"].size(), 0u) << "refused before anything was stopped";
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock")));
}

// The suite's services stop slowly enough that a stop signal lands while they do.
class PreviousReleaseRunSlowStops : public PreviousReleaseRun {
protected:
    PreviousReleaseRunSlowStops() : PreviousReleaseRun(SlowStops()) {}
    static InstallationOptions SlowStops() {
        InstallationOptions options = SlowStoppingServices();
        options.serverDatabase = false;
        return options;
    }
};

// Once the rollback stopped a service, every way out starts it again; a rollback that ended before
// it put anything back leaves the suite unlocked and the kept release for the next one.
TEST_F(PreviousReleaseRunSlowStops, EveryEndAfterTheServicesStoppedStartsThemAgain) {
    Update();
    struct Case {
        const char* what;
        bool stopSignal; // SIGTERM once the first service is stopped
        int code;
        const char* outcome;
    } cases[] = {
        {"SIGTERM while the services stop", true, 3, "stopped"},
        {"the locked-files question without --locked-files", false, 2, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FileHolder> holder;
        if (!c.stopSignal)
            holder = std::make_unique<FileHolder>(installation.Program("VELMAR.EXE"));
        installation.dir.Write("terminal.txt", "");
        pid_t rollback = installation.Start({"--rollback"});
        if (c.stopSignal) {
            ASSERT_TRUE(WaitForText(installation.dir.File("terminal.txt"),
                                    "Fermato il servizio \"Richieste remote al database\""))
                << installation.Terminal();
            kill(rollback, SIGTERM);
        }
        int code = Installation::Wait(rollback);
        holder.reset();

        std::string said = installation.Terminal();
        EXPECT_EQ(code, c.code) << said;
        for (const char* service : {"srvVelmarDBService", "srvVelmarQuimboServer"})
            EXPECT_EQ(installation.ServiceState(service), "active") << service << "\n" << said;
        EXPECT_FALSE(fs::exists(installation.Program("Rinnovo-services.txt")));
        EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock"))) << said;
        for (const auto& [name, bytes] : kOldFiles)
            EXPECT_EQ(ReadFile(installation.Program(name)), ReadFile(installation.Served(name))) << name;
        nlohmann::json report = RunReportOf(installation);
        EXPECT_EQ(report.value("outcome", ""), c.outcome) << report.dump(2);
    }
    std::string said;
    ASSERT_EQ(Run({"--rollback"}, said), 0) << said;
    for (const auto& [name, bytes] : kOldFiles)
        EXPECT_EQ(ReadFile(installation.Program(name)), bytes) << name;
}

// Two failures in a row: an update fails after it replaced the files a rollback had put back.
// A rollback refused then (a program still open) leaves the suite locked as that update left it;
// the update run again to its end keeps what the failed one kept; and --rollback puts back the
// files as they were before both.
TEST_F(PreviousReleaseRun, AnUpdateThatFailedAfterARollbackKeepsItsLockAndWhatItKept) {
    Update();
    std::string said;
    ASSERT_EQ(Run({"--rollback"}, said), 0) << said;
    ExpectTheOldFilesBack();
    UpdateFailingAtTheDatabases();

    {
        FileHolder inUse(installation.Program("VELMAR.EXE"));
        EXPECT_EQ(Run({"--rollback"}, said), 2) << said;
    }
    EXPECT_TRUE(fs::exists(installation.Program("NolvoUpdate.lock")))
        << "the failed update's lock stays while its files are in place\n"
        << said;

    Update();
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock")));
    ASSERT_EQ(Run({"--rollback"}, said), 0) << said;
    ExpectTheOldFilesBack();
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock")));
}

// The suite's database service starts slowly, so that a kill lands while a run starts it again.
class PreviousReleaseRunSlowStarts : public PreviousReleaseRun {
protected:
    PreviousReleaseRunSlowStarts() : PreviousReleaseRun(SlowStarts()) {}
    static InstallationOptions SlowStarts() {
        InstallationOptions options;
        options.serverDatabase = false;
        options.units =
            nlohmann::json::array({{{"name", "srvVelmarDBService.service"},
                                    {"active", "active"},
                                    {"sub", "running"},
                                    {"file_state", "enabled"},
                                    {"timeout_start_usec", 60'000'000},
                                    {"start", {{0, "activating", "start"}, {3000, "active", "running"}}}}});
        return options;
    }
};

// A rollback killed once its files were back leaves a note that it did not finish. An update
// whose start could not mark that note (it stays as the rollback left it) then fails after it
// replaced the files, and locks the suite in its own right. The next --rollback must not take
// the note's word that only an unlock is left: the lock is the update's, and the files are the
// update's too. It puts back what the update kept.
TEST_F(PreviousReleaseRunSlowStarts, ARollbackNoteCutShortRemovesOnlyTheLockItsRollbackTook) {
    Update();
    installation.dir.Write("terminal.txt", "");
    pid_t rollback = installation.Start({"--rollback"});
    ASSERT_TRUE(WaitForText(installation.dir.File("terminal.txt"), "Operazioni finali: riavvio dei servizi"))
        << installation.Terminal();
    kill(rollback, SIGKILL);
    Installation::Wait(rollback);
    ExpectTheOldFilesBack();
    const std::string notePath = installation.Program("Precedente/ripristino.json");
    ASSERT_FALSE(nlohmann::json::parse(ReadFile(notePath)).value("finished", true)) << ReadFile(notePath);

    {
        ImmutableFile unchangedNote(notePath);
        if (!unchangedNote.IsSet())
            GTEST_SKIP() << "this file system cannot make a file immutable";
        UpdateFailingAtTheDatabases();
    }
    ASSERT_FALSE(nlohmann::json::parse(ReadFile(notePath)).value("finished", true));

    std::string said;
    ASSERT_EQ(Run({"--rollback"}, said), 0) << said;
    ExpectTheOldFilesBack();
    EXPECT_NE(said.find("Ripristinata la versione precedente dei programmi"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock")));
    EXPECT_EQ(installation.ServiceState("srvVelmarDBService"), "active");
}

} // namespace
