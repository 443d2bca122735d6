// The update run as the operator starts it: "Avanti >" to the notes, "Avanti >" to the optional
// updates, "INIZIA". The sandbox update server with the sample release (database level 5, the
// scripts of levels 2 to 5), three real databases, systemd's manager played on a private bus, the
// back-office stub, the scripted view answering.
#include "common/RegionalFormats.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "platform/HostInfo.h"
#include "platform/firebird/Attachment.h"
#include "server/ReleaseVerification.h"
#include "server/SigningKeyChain.h"
#include "support/AttachedUpdater.h"
#include "support/BackOfficeStub.h"
#include "support/FakeClock.h"
#include "support/FileHolder.h"
#include "support/FirebirdServer.h"
#include "support/ScriptedView.h"
#include "support/Signer.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateInstallation.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The levels a database recorded, as "DB 3, DB 4, TXT 9".
std::string Levels(const TestDatabase& database) {
    auto attachment = database.Attach();
    return QueryText(*attachment,
                     "SELECT LIST(SYUP_TIPO || ' ' || SYUP_PK, ', ') FROM "
                     "(SELECT SYUP_TIPO, SYUP_PK FROM SYUP_UPDATES ORDER BY SYUP_TIPO, SYUP_PK)");
}

std::string Level(const TestDatabase& database, const char* kind) {
    auto attachment = database.Attach();
    return QueryText(*attachment, std::string("SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = '") +
                                      kind + "' AND SYUP_PK < 900000");
}

struct UpdateRunFlow : ::testing::Test, UpdateInstallation {
    UpdateRunFlow() : UpdateInstallation(TORCHIO_EXE) {}

    // From the start to the optional-updates page, as the operator's two "Avanti >" do.
    void ReachTheOptionalUpdates(Wizard& wizard) {
        view.dialogResults.push_front(DialogResult::Ok); // the backup memorandum
        ASSERT_EQ(wizard.FormCreate(), Wizard::StartOutcome::Running);
        ASSERT_TRUE(view.errors.empty()) << view.errors.front();
        wizard.BtnDownloadClick();
        ASSERT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg) << LogText();
        wizard.btnNoteAggNextClick();
        ASSERT_EQ(view.CurrentPage(), WizardPage::nbpAggOpzionali);
    }

    // A whole run, in a wizard of its own as a new start of the program would be.
    void Run() {
        state = GlobalState(); // a new process
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        if (HasFatalFailure())
            return;
        wizard->btnAggOpzionaliNextClick();
        wizard->FormDestroy();
    }

    // "INIZIA", with "Interrompi" pressed as the program step begins; true when it was pressed.
    bool StartAndStopAtTheProgramStep(Wizard& wizard) {
        bool pressed = false;
        view.onPump = [&] {
            if (!pressed && view.labels["lbOp"] == "Aggiornamento dei programmi...") {
                pressed = true;
                wizard.BtnAbortClick();
            }
        };
        wizard.btnAggOpzionaliNextClick();
        view.onPump = nullptr;
        return pressed;
    }

    // The last run's report.
    nlohmann::json Report() const { return nlohmann::json::parse(Read(Program("Rinnovo-report.json"))); }
};

} // namespace

// For the screenshot job: the processing page as the run showed it in the middle of the
// databases, and the results page's lines, read by rinnovo_screenshots.
void KeepForScreenshots(ScriptedView& view) {
    const char* folder = std::getenv("RINNOVO_SCREENSHOT_DIR");
    if (!folder)
        return;
    view.onPump = [&view, folder = std::string(folder)] {
        if (view.labels["lbOp"] != "Aggiornamento 0.0.04 del database ALFA." ||
            std::filesystem::exists(folder + "/processing-page.txt"))
            return;
        std::ofstream out(folder + "/processing-page.txt");
        for (const char* label : {"lbOp", "lbSQLnote"})
            out << "label " << label << " " << view.labels[label] << "\n";
        for (const char* bar : {"pbarProgrammi", "pbarSQLfiles", "pbarDB"})
            out << "bar " << bar << " " << view.progress[bar] << " " << view.progressMax[bar] << "\n";
    };
}

void KeepResultsForScreenshots(const ScriptedView& view) {
    if (const char* folder = std::getenv("RINNOVO_SCREENSHOT_DIR")) {
        std::ofstream out(std::string(folder) + "/results-page.txt");
        for (const std::string& line : view.resultLines)
            out << line << "\n";
    }
}

TEST_F(UpdateRunFlow, InitiaUpdatesTheProgramsAndEveryDatabaseAndStartsTheServicesAgain) {
    KeepForScreenshots(view);
    Run();
    view.onPump = nullptr;
    KeepResultsForScreenshots(view);
    ASSERT_TRUE(view.errors.empty()) << view.errors.front() << "\n" << LogText();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpRisultati);
    EXPECT_TRUE(Contains(view.resultLines, "Fine dell'aggiornamento "));

    // The program files, the maintenance programs and the signed update library are the
    // server's; the updater stays as it was, left to the signed self-update.
    for (const char* name : {"VELMAR.EXE", "VelmarDB.dll", "Contab.EXE", "VelmarMaintenanceService.exe",
                             "VelmarMaintenanceControl.exe", "VelmarUpdate.so", "VelmarUpdate.so.sig"})
        EXPECT_EQ(Read(Program(name)), Read(Served(name))) << name;
    EXPECT_EQ(Read(Program("NolvoUpdate.EXE")), "the running updater");
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock"))) << "a run that ends well unlocks";

    // Scripts 3 to 5 were fetched for the lowest database (2); one step per script and one per
    // database: 4 + 2 + 1.
    EXPECT_EQ(view.progressMax["pbarDB"], 7);
    EXPECT_EQ(view.progress["pbarDB"], 7);
    EXPECT_EQ(Levels(alfa), "DB 1, DB 2, DB 3, DB 4, DB 5, TXT 3, TXT 9");
    EXPECT_EQ(Levels(beta), "DB 1, DB 2, DB 3, DB 4, DB 5, TXT 3, TXT 9");
    EXPECT_EQ(Levels(gamma), "DB 1, DB 2, DB 3, DB 4, DB 5, TXT 3, TXT 9");
    EXPECT_TRUE(Logged("Il database \"GAMMA\" non ha bisogno di essere aggiornato"));
    EXPECT_TRUE(Logged("Aggiornamento del database \"ALFA\" (2->5)"));
    {
        // The library of level 4 ran in the level's transaction.
        auto attachment = alfa.Attach();
        EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                         "RDB$FIELD_NAME = 'ADIT_NOTA_AGGIORNAMENTO'"),
                  "1");
    }
    // The notes asked for both reference-data updates: the archives came with the programs, the
    // suite's decompressor unpacked them, and the tables were filled.
    EXPECT_TRUE(view.checked["cbTabComuni"] && view.checked["cbSYTC"]);
    for (const TestDatabase* database : {&alfa, &beta, &gamma}) {
        auto attachment = database->Attach();
        EXPECT_NE(QueryText(*attachment, "SELECT COUNT(*) FROM TB06_PROVINCE"), "0");
        EXPECT_NE(QueryText(*attachment, "SELECT COUNT(*) FROM TB05_COMUNI"), "0");
    }
    {
        auto attachment = common.Attach();
        EXPECT_NE(QueryText(*attachment, "SELECT COUNT(*) FROM SYTC_TRADUZIONE_CAMPI"), "0");
    }
    // The downloaded scripts and notes are gone; the notes went into the history page.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("Velmar/SQL")));
    EXPECT_NE(Read(Program("Aggiornamenti.html")).find("Elenco degli aggiornamenti"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Program("RinnovoErrors.log")));

    // The back office heard of the run, naming the databases.
    bool told = false;
    for (const ReceivedRequest& request : backOffice.Requests())
        if (request.json.is_object() && request.json["subject"] == "Aggiornamento terminato") {
            EXPECT_EQ(request.json["body"], "Database aggiornati: ALFA, BETA, GAMMA");
            told = true;
        }
    EXPECT_TRUE(told);

    // Quimbo ran and was stopped and started again; Mirund was stopped but set to start; Lestri is
    // left alone. The maintenance service was installed, configured and started at the end.
    std::vector<std::string> jobs = systemd.JobLog();
    EXPECT_TRUE(Contains(jobs, "StopUnit srvVelmarQuimboServer.service replace"));
    EXPECT_TRUE(Contains(jobs, "StartUnit srvVelmarQuimboServer.service replace"));
    EXPECT_TRUE(Contains(jobs, "StartUnit srvMirundStatsService.service replace"));
    EXPECT_FALSE(Contains(jobs, "StartUnit srvLestriService.service replace"));
    EXPECT_TRUE(Contains(jobs, "StartUnit srvVelmarMaintenanceService.service replace"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("units/srvVelmarMaintenanceService.service")));
    EXPECT_TRUE(Logged("Installazione automatica del servizio \"VelmarMaintenance\""));
    EXPECT_TRUE(Logged("Prima configurazione automatica del servizio \"VelmarMaintenance\""));
    for (int i = 0; i < 100 && !std::filesystem::exists(Program("VelmarMaintenanceService.ini")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(Program("VelmarMaintenanceService.ini")))
        << "the control program configured the service";

    // The report for support says the same.
    nlohmann::json report = Report();
    EXPECT_EQ(report["outcome"], "done");
    EXPECT_EQ(report["error"], "");
    EXPECT_EQ(report["errors"], nlohmann::json::array());
    EXPECT_LE(report["start"].get<std::string>(), report["end"].get<std::string>());
    std::vector<std::string> replaced = report["filesReplaced"];
    for (const char* name : {"VELMAR.EXE", "VelmarDB.dll", "TABCOMUNI.TRZ"})
        EXPECT_TRUE(Contains(replaced, Program(name))) << name;
    EXPECT_FALSE(Contains(replaced, Program("NolvoUpdate.EXE")));
    EXPECT_EQ(report["databases"], nlohmann::json::parse(R"([{"alias": "ALFA", "from": 2, "to": 5},
        {"alias": "BETA", "from": 4, "to": 5}, {"alias": "GAMMA", "from": 5, "to": 5}])"));
    EXPECT_EQ(report["servicesStopped"], nlohmann::json::parse(R"(["srvVelmarQuimboServer"])"));
    EXPECT_EQ(report["servicesStarted"], nlohmann::json::parse(R"(["srvVelmarQuimboServer",
        "srvVelmarMaintenanceService", "srvMirundStatsService"])"));

    // A second run finds nothing to do; its report replaces the first one.
    view.resultLines.clear();
    Run();
    ASSERT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_FALSE(Logged("programmi aggiornati con successo")) << LogText();
    EXPECT_TRUE(Logged("Il database \"ALFA\" non ha bisogno di essere aggiornato"));
    EXPECT_FALSE(Logged("Installazione automatica del servizio"));
    report = Report();
    EXPECT_EQ(report["outcome"], "done");
    EXPECT_EQ(report["filesReplaced"], nlohmann::json::array());
    EXPECT_EQ(report["databases"][0], nlohmann::json::parse(R"({"alias": "ALFA", "from": 5, "to": 5})"));
}

// The maintenance service's installation that goes wrong is named in the log, and whatever went
// wrong with it, the services the run stopped are started again at its end.
TEST_F(UpdateRunFlow, AMaintenanceServiceNotInstalledIsNamedAndTheStoppedServicesStartAgain) {
    std::filesystem::create_directories(dir.File("elsewhere"));
    struct Case {
        const char* name;
        std::string unitDir; // where the installer writes the unit
        bool listingFails;   // the list built again after it fails
        std::string line;
    };
    const Case cases[] = {
        {"the installer fails", dir.File("rinnovo.ini") + "/units", false,
         "Errore <Installazione del servizio \"VelmarMaintenance\" non riuscita>"},
        {"systemd does not see the unit", dir.File("elsewhere"), false,
         "Errore <Servizio \"VelmarMaintenance\" non trovato dopo l'installazione>"},
        {"the list cannot be built again", dir.File("units"), true, "Errore <Did not receive a reply."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScopedEnv installTo("RINNOVO_SYSTEMD_UNIT_DIR", test.unitDir);
        state = GlobalState();
        view.resultLines.clear();
        const size_t jobsBefore = systemd.JobLog().size();
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        if (test.listingFails)
            systemd.FailCalls("ListUnitFiles", 1);
        wizard->btnAggOpzionaliNextClick();
        wizard->FormDestroy();

        EXPECT_TRUE(view.errors.empty()) << view.errors.front();
        EXPECT_TRUE(Logged("Installazione automatica del servizio \"VelmarMaintenance\""));
        EXPECT_TRUE(Logged(test.line)) << LogText();
        EXPECT_FALSE(Logged("Prima configurazione automatica del servizio")) << LogText();
        std::vector<std::string> jobs = systemd.JobLog();
        jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(jobsBefore));
        EXPECT_EQ(jobs, (std::vector<std::string>{"StopUnit srvVelmarQuimboServer.service replace",
                                                  "StartUnit srvVelmarQuimboServer.service replace",
                                                  "StartUnit srvMirundStatsService.service replace"}));
        EXPECT_EQ(Report()["servicesStarted"],
                  nlohmann::json::parse(R"(["srvVelmarQuimboServer", "srvMirundStatsService"])"));
        // The stand-in keeps Mirund running; the next run finds it as the first one did.
        systemd.SetState("srvMirundStatsService.service", "inactive", "dead");
    }
}

// A maintenance program changed in the program folder after the programs were fetched is not the
// one the release signed: root never runs it, the run fails naming it, and the services it
// stopped start again.
TEST_F(UpdateRunFlow, AMaintenanceProgramThatIsNotTheSignedOneIsNeverRun) {
    view.onResultLine = [&](const std::string& line) {
        if (line.find("Aggiornamento del database \"ALFA\"") != std::string::npos)
            dir.Write("Velmar/VelmarMaintenanceService.exe",
                      "#!/bin/sh\ntouch \"$(dirname \"$0\")/manomesso\"\n", 0755);
    };
    Run();
    view.onResultLine = nullptr;

    EXPECT_FALSE(std::filesystem::exists(Program("manomesso"))) << "the changed program ran";
    EXPECT_FALSE(std::filesystem::exists(dir.File("units/srvVelmarMaintenanceService.service")));
    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("\"/Updates/Velmar/VelmarMaintenanceService.exe\" scaricato dal server non "
                                  "corrisponde al manifesto firmato"),
              std::string::npos)
        << view.errors[0];
    EXPECT_TRUE(Contains(systemd.JobLog(), "StartUnit srvVelmarQuimboServer.service replace"));
    EXPECT_EQ(Report()["outcome"], "failed");
}

TEST_F(UpdateRunFlow, AFailingLevelStopsTheRunAndTheRerunGoesOnFromIt) {
    // ALFA has never recorded a level: five scripts, and a gap of many years that the operator is
    // warned of. The third script fails.
    TestDatabase fresh{FixtureOptions{0, 3}};
    dir.Write("Velmar/VelmarAliases.ini", "[ALFA]\r\nDatabase=" + fresh.Path() +
                                              "\r\nSQLDIALECT=3\r\n[NOLVOCOMMONDATA]\r\nDatabase=" +
                                              common.Path() + "\r\nSQLDIALECT=3\r\n");
    dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                            "\r\n\"AliasesToUpdate\"=\"ALFA\"\r\n");
    std::ofstream(Served("SQL/000001.SQL"), std::ios::binary)
        << "UPDATE ADIT_ANAGRAFE_DITTA SET ADIT_C = ADIT_C + 1\r\n";
    std::string third = Read(Served("SQL/000003.SQL"));
    std::ofstream(Served("SQL/000003.SQL"), std::ios::binary) << "DELETE FROM TABELLA_CHE_NON_ESISTE\r\n";
    view.dialogResults = {DialogResult::Ok}; // the long-time-no-update disclaimer
    Run();

    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("TABELLA_CHE_NON_ESISTE"), std::string::npos) << view.errors[0];
    EXPECT_EQ(view.errors[0].rfind("Errore:\r\n", 0), 0u);
    EXPECT_EQ(view.daysGoneDates.size(), 1u) << "the disclaimer named the date of the last update";
    EXPECT_EQ(Level(fresh, "DB"), "2") << "the levels before the failing one stay";
    EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock")))
        << "a failed run leaves the suite locked";
    EXPECT_NE(Read(Program("RinnovoErrors.log")).find("Error executing file 000003 in alias ALFA"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("Velmar/SQL"))) << "the scripts go however the run ends";
    bool reported = false;
    for (const ReceivedRequest& request : backOffice.Requests())
        reported = reported || (request.json.is_object() && request.json["subject"] == "Errore durante "
                                                                                       "l'aggiornamento");
    EXPECT_TRUE(reported);
    nlohmann::json report = Report();
    EXPECT_EQ(report["outcome"], "failed");
    EXPECT_NE(report["error"].get<std::string>().find("TABELLA_CHE_NON_ESISTE"), std::string::npos)
        << report.dump();
    ASSERT_EQ(report["errors"].size(), 1u);
    EXPECT_EQ(report["errors"][0].get<std::string>().rfind("Error executing file 000003 in alias ALFA", 0),
              0u);
    EXPECT_EQ(report["databases"], nlohmann::json::parse(R"([{"alias": "ALFA", "from": 0, "to": 2}])"));

    // The server's script is mended; the next run starts at the third level.
    std::ofstream(Served("SQL/000003.SQL"), std::ios::binary) << third;
    view.errors.clear();
    view.resultLines.clear();
    view.dialogResults = {};
    Run();
    ASSERT_TRUE(view.errors.empty()) << view.errors.front() << LogText();
    EXPECT_TRUE(Logged("Aggiornamento del database \"ALFA\" (2->5)")) << LogText();
    EXPECT_EQ(Level(fresh, "DB"), "5");
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    EXPECT_EQ(Report()["outcome"], "done");
    EXPECT_EQ(Report()["databases"], nlohmann::json::parse(R"([{"alias": "ALFA", "from": 2, "to": 5}])"));
}

// ALFA is measured and then moved away before its scripts, as a database whose disk or server is
// lost in the middle of a run. The run goes on with the others and ends failed with the suite
// locked: ALFA stays at its old level under the new programs. With the reference-data updates
// ticked too: they skip the database that is gone.
TEST_F(UpdateRunFlow, ADatabaseLostAfterTheMeasureEndsTheRunFailedWithTheSuiteLocked) {
    const std::string reason = "Impossibile determinare gli aggiornamenti richiesti dal database \"ALFA\"";
    struct Case {
        const char* name;
        bool referenceData;
    } cases[] = {{"the optional updates cleared", false}, {"the optional updates ticked", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.errors.clear();
        view.resultLines.clear();
        std::filesystem::remove(Program("RinnovoErrors.log"));
        state = GlobalState();
        const std::string moved = alfa.Path() + ".spostato";
        view.onPump = [&] {
            if (view.labels["lbOp"] == "Acquisizione degli aggiornamenti per i database..." &&
                std::filesystem::exists(alfa.Path()))
                std::filesystem::rename(alfa.Path(), moved);
        };
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        view.checked["cbTabComuni"] = c.referenceData;
        view.checked["cbSYTC"] = c.referenceData;
        const size_t mailsBefore = backOffice.Requests().size();
        wizard->btnAggOpzionaliNextClick();
        view.onPump = nullptr;
        ASSERT_TRUE(std::filesystem::exists(moved)) << "ALFA was moved away" << LogText();
        std::filesystem::rename(moved, alfa.Path());

        EXPECT_EQ(view.errors.size(), 1u) << LogText();
        for (const std::string& error : view.errors)
            EXPECT_NE(error.find("Aggiornamento non completato per i database: ALFA"), std::string::npos)
                << error;
        EXPECT_TRUE(wizard->UpdateFailed());
        EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock"))) << "the suite stays locked";
        EXPECT_TRUE(Logged(reason));
        EXPECT_NE(Read(Program("RinnovoErrors.log")).find("Error reading level in alias ALFA: " + reason),
                  std::string::npos);
        int toErrors = 0;
        std::vector<ReceivedRequest> requests = backOffice.Requests();
        for (size_t i = mailsBefore; i < requests.size(); ++i)
            if (requests[i].json.is_object() && requests[i].json["to"] == "errori@nolvo.test") {
                EXPECT_EQ(requests[i].json["body"], reason);
                ++toErrors;
            }
        EXPECT_EQ(toErrors, 1);
        EXPECT_EQ(registry.RegReadString(false, "Settings", kVerifiedMadeAtValue, ""), "")
            << "the release is not recorded as installed";
        // ALFA keeps its old level and notes level; the others were brought up all the same.
        EXPECT_EQ(Levels(alfa), "DB 1, DB 2, TXT 3");
        EXPECT_EQ(Level(beta, "DB"), "5");
        EXPECT_EQ(Level(beta, "TXT"), "9");
        {
            auto alfaTables = alfa.Attach();
            auto betaTables = beta.Attach();
            EXPECT_EQ(QueryText(*alfaTables, "SELECT COUNT(*) FROM TB06_PROVINCE"), "0");
            EXPECT_EQ(QueryText(*betaTables, "SELECT COUNT(*) FROM TB06_PROVINCE") != "0", c.referenceData);
        }
        wizard->FormDestroy();
        nlohmann::json report = Report();
        EXPECT_EQ(report["outcome"], "failed");
        nlohmann::json alfaEntry;
        for (const nlohmann::json& entry : report["databases"])
            if (entry["alias"] == "ALFA")
                alfaEntry = entry;
        EXPECT_EQ(alfaEntry,
                  nlohmann::json({{"alias", "ALFA"}, {"from", nullptr}, {"to", nullptr}, {"error", reason}}))
            << report.dump();
    }
}

// The lock cannot be removed at the end (something else stands at its name): the suite stays
// locked, so the run does not end as a success and says what to remove.
TEST_F(UpdateRunFlow, ALockThatCannotBeRemovedIsSaidAndTheRunIsNotASuccess) {
    view.onPump = [this] {
        const std::string lock = Program("NolvoUpdate.lock");
        if (std::filesystem::is_regular_file(lock)) {
            std::filesystem::remove(lock);
            std::filesystem::create_directories(lock + "/held");
        }
    };
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    wizard->btnAggOpzionaliNextClick();
    view.onPump = nullptr;

    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("\"" + Program("NolvoUpdate.lock") + "\" non è stato rimosso"),
              std::string::npos)
        << view.errors[0];
    EXPECT_TRUE(wizard->UpdateFailed());
    EXPECT_EQ(Read(Program("VELMAR.EXE")), Read(Served("VELMAR.EXE"))) << "the update itself went through";
    wizard->FormDestroy();
}

TEST_F(UpdateRunFlow, InterrompiDuringTheProgramStepSkipsTheDatabasesAndUnlocks) {
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    const bool pressed = StartAndStopAtTheProgramStep(*wizard);

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpRisultati);
    EXPECT_TRUE(Logged("Processo interrotto dall'utente"));
    EXPECT_EQ(Level(alfa, "DB"), "2") << "no database is touched";
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock"))) << "an abort is a normal end";
    EXPECT_FALSE(Contains(systemd.JobLog(), "StopUnit srvVelmarQuimboServer.service replace"))
        << "the programs were still being fetched: the suite ran on";
    EXPECT_FALSE(wizard->UpdateFailed());
    wizard->FormDestroy();
    EXPECT_EQ(Report()["outcome"], "stopped");
}

// The program files are fetched, tested and held to the manifest while the suite runs: its
// services stop only for the renames and the databases. A fetch that fails leaves them running
// and the suite unlocked.
TEST_F(UpdateRunFlow, TheSuiteRunsUntilTheArchivePassedItsChecks) {
    std::ofstream(Program("VELMAR.EXE"), std::ios::binary) << "the old program";
    bool stopSeen = false;
    view.onPump = [&] {
        if (stopSeen || view.labels["lbOp"] != "Operazioni preliminari: interruzione dei servizi...")
            return;
        stopSeen = true;
        EXPECT_EQ(view.progress["pbZip"], 100) << "the archive's one pass is over";
        EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program") << "nothing is replaced yet";
        EXPECT_FALSE(Contains(systemd.JobLog(), "StopUnit srvVelmarQuimboServer.service replace"));
    };
    Run();
    view.onPump = nullptr;
    EXPECT_TRUE(stopSeen);
    ASSERT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_EQ(Read(Program("VELMAR.EXE")), Read(Served("VELMAR.EXE")));
    EXPECT_FALSE(std::filesystem::exists(Program("InArrivo")));

    struct Case {
        const char* what;
        nlohmann::json faults;
        const char* error;
    } cases[] = {
        {"a file that is not the signed one", {{"tamper", {"VELMAR.EXE"}}}, "VELMAR.EXE"},
        {"an archive that fails its test", {{"corrupt_zip", "crc"}}, "Il file compresso non è valido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(Program("VELMAR.EXE"), std::ios::binary) << "the old program";
        sandbox.SetFaults(c.faults);
        view.errors.clear();
        view.answers[Question::ProgramStepRetry] = {false};
        size_t jobsBefore = systemd.JobLog().size();
        Run();
        std::vector<std::string> jobs = systemd.JobLog();
        EXPECT_EQ(jobs.size(), jobsBefore) << "no service was stopped or started";
        ASSERT_EQ(view.errors.size(), 1u) << LogText();
        EXPECT_NE(view.errors[0].find(c.error), std::string::npos) << view.errors[0];
        EXPECT_EQ(view.errors[0].find("Riavviare l'aggiornamento"), std::string::npos) << view.errors[0];
        EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
        EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program");
        nlohmann::json report = Report();
        EXPECT_EQ(report["outcome"], "failed") << report.dump(2);
        EXPECT_EQ(report["suiteLocked"], false);
        EXPECT_EQ(report["servicesStopped"], nlohmann::json::array());
    }
}

// "Interrompi" once the archive is on the disk, while it is unpacked: the suite was never stopped,
// and the next run installs from the archive the first one left, without fetching it again.
TEST_F(UpdateRunFlow, AStopBeforeTheSuiteStoppedLeavesTheArchiveForTheNextRun) {
    std::ofstream(Program("VELMAR.EXE"), std::ios::binary) << "the old program";
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    bool pressed = false;
    view.onPump = [&] {
        if (!pressed && view.zipProgressVisible && view.labels["lbOp"] == "Aggiornamento dei programmi...") {
            pressed = true;
            wizard->BtnAbortClick();
        }
    };
    const size_t jobsBefore = systemd.JobLog().size();
    wizard->btnAggOpzionaliNextClick();
    view.onPump = nullptr;
    wizard->FormDestroy();

    ASSERT_TRUE(pressed);
    EXPECT_EQ(systemd.JobLog().size(), jobsBefore) << "no service was stopped";
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    EXPECT_FALSE(std::filesystem::exists(Program("Rinnovo-services.txt")));
    EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program");
    EXPECT_TRUE(std::filesystem::exists(Program("InArrivo/AB-12.zip")));
    EXPECT_EQ(Report()["outcome"], "stopped");

    // The notes and the scripts come in archives of the same name; the programs' is the one left
    // here.
    size_t mark = 0, markEnd = 0;
    view.onLabel = [&](const std::string& name, const std::string& text) {
        if (name == "lbOp" && text == "Aggiornamento dei programmi..." && mark == 0)
            mark = sandbox.Commands().size();
        if (name == "lbOp" && text == "Avvio dell'aggiornamento dei database..." && markEnd == 0)
            markEnd = sandbox.Commands().size();
    };
    view.resultLines.clear();
    Run();
    view.onLabel = nullptr;
    ASSERT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_EQ(Read(Program("VELMAR.EXE")), Read(Served("VELMAR.EXE")));
    ASSERT_GT(mark, 0u);
    ASSERT_GT(markEnd, mark);
    std::vector<RecordedCommand> commands = sandbox.Commands();
    for (size_t i = mark; i < markEnd; ++i)
        EXPECT_FALSE(commands[i].via == "https" || commands[i].cmd == "STOR" ||
                     (commands[i].cmd == "RETR" && commands[i].arg == "/_zip/AB-12.zip"))
            << "the archive was asked for again: " << commands[i].cmd << " " << commands[i].arg;
    EXPECT_TRUE(Logged("è già tutto qui: non si scarica di nuovo")) << LogText();
    EXPECT_FALSE(std::filesystem::exists(Program("InArrivo")));
}

// An earlier run left the suite locked (its programs and databases may not match). A run that
// then ends before it changed anything leaves it locked, and says so.
TEST_F(UpdateRunFlow, ALockAnEarlierRunLeftStaysWhenTheRunEndsBeforeAnyChange) {
    dir.Write("Velmar/NolvoUpdate.lock", "");
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    const bool pressed = StartAndStopAtTheProgramStep(*wizard);
    wizard->FormDestroy();

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("Riavviare l'aggiornamento fino a quando non sarà completo"),
              std::string::npos)
        << view.errors[0];
    EXPECT_EQ(Report()["suiteLocked"], true);
}

TEST_F(UpdateRunFlow, BothOptionalUpdatesClearedFetchNeitherArchive) {
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    ASSERT_TRUE(view.checked["cbTabComuni"] && view.checked["cbSYTC"]) << "the notes ticked them";
    view.checked["cbTabComuni"] = false;
    view.checked["cbSYTC"] = false;
    wizard->btnAggOpzionaliNextClick();

    ASSERT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_FALSE(std::filesystem::exists(Program("TABCOMUNI.TRZ")));
    EXPECT_FALSE(std::filesystem::exists(Program("INDICT.TRZ")));
    auto attachment = alfa.Attach();
    EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM TB06_PROVINCE"), "0");
    EXPECT_EQ(Level(alfa, "DB"), "5") << "the rest of the run is as ever";
}

// A process of the test holds a program file open, as a workstation's program would; the
// locked-files dialog is closed with each of its buttons.
// A program folder whose report folder is a disk of its own, too small for the new report: the
// run stops before the server is asked for the archive, and since nothing changed, the suite is
// unlocked. Mounting needs root; skipped elsewhere.
TEST_F(UpdateRunFlow, TooLittleRoomStopsTheRunWithNothingChangedAndTheSuiteUnlocked) {
    // A file for a folder not there yet: the refusal makes no folder either.
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/UpdProg.txt"), std::ios::binary | std::ios::app)
        << "15:Stampe:20240301120000:GRANDE.rpt:Report:1.0.0\r\n"
        << "16:Stampe:20240301120000:NUOVO.rpt:Nuovi:1.0.0\r\n";
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/GRANDE.rpt"), std::ios::binary)
        << std::string(300 * 1024, 'r');
    std::ofstream(sandbox.LocalPath("/Updates/Velmar/NUOVO.rpt"), std::ios::binary) << "a new report";
    std::filesystem::create_directories(Program("Report"));
    if (mount("tmpfs", Program("Report").c_str(), "tmpfs", 0, "size=128k,mode=755") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmounted {
        std::string path;
        ~Unmounted() { umount2(path.c_str(), MNT_DETACH); }
    } unmounted{Program("Report")};
    std::ofstream(Program("VELMAR.EXE"), std::ios::binary) << "the old program";
    view.answers[Question::ProgramStepRetry] = {false};
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    const size_t mark = sandbox.Commands().size();
    wizard->btnAggOpzionaliNextClick();

    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_EQ(
        view.errors[0].rfind("Errore:\r\nSpazio su disco insufficiente per l'aggiornamento: servono ", 0), 0u)
        << view.errors[0];
    EXPECT_NE(view.errors[0].find("(cartella \"" + Program("Report") + "\")"), std::string::npos)
        << view.errors[0];
    EXPECT_EQ(view.errors[0].find("Riavviare l'aggiornamento"), std::string::npos)
        << "the suite is not kept locked";
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program");
    EXPECT_FALSE(std::filesystem::exists(Program("Report/GRANDE.rpt")));
    EXPECT_FALSE(std::filesystem::exists(Program("Nuovi")));
    std::vector<RecordedCommand> commands = sandbox.Commands();
    for (size_t i = mark; i < commands.size(); ++i) {
        EXPECT_NE(commands[i].cmd, "STOR") << "no list uploaded";
        EXPECT_NE(commands[i].via, "https") << "no archive requested";
    }
}

TEST_F(UpdateRunFlow, TheLockedFilesDialogDecidesWhetherTheRunGoesOn) {
    struct Case {
        const char* name;
        std::deque<DialogResult> answers;
        bool releaseOnRetry;
        bool retryProgramStep; // the answer to the program step's retry question
        bool failed;
        const char* error;
        bool offeredAgain; // whether that question is asked at all
    } cases[] = {
        {"Interrompi aggiornamento",
         {DialogResult::Abort},
         false,
         false,
         true,
         "Aggiornamento interrotto dall'utente",
         false},
        {"Ignora: the program step then fails on the held file, and No to its retry",
         {DialogResult::Ignore},
         false,
         false,
         true,
         "File in uso da un altro processo.",
         true},
        {"Riprova once the file was let go", {DialogResult::Retry}, true, false, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Program("VELMAR.EXE"), std::ios::binary) << "the old program";
        auto holder = std::make_unique<FileHolder>(Program("VELMAR.EXE"));
        view.errors.clear();
        view.lockedFilesShown.clear();
        view.questionsAsked.clear();
        view.dialogResults = c.answers;
        view.answers[Question::ProgramStepRetry] = {c.retryProgramStep};
        view.onLockedFiles = [&] {
            if (c.releaseOnRetry)
                holder.reset();
        };
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        wizard->btnAggOpzionaliNextClick();
        view.onLockedFiles = nullptr;

        ASSERT_FALSE(view.lockedFilesShown.empty())
            << LogText() << (view.errors.empty() ? "" : view.errors[0]);
        ASSERT_EQ(view.lockedFilesShown[0].size(), 1u);
        EXPECT_EQ(view.lockedFilesShown[0][0].Path, Program("VELMAR.EXE"));
        EXPECT_TRUE(Logged("Trovati files condivisi in uso"));
        EXPECT_EQ(wizard->UpdateFailed(), c.failed);
        EXPECT_EQ(view.questionsAsked.size(), c.offeredAgain ? 1u : 0u) << "the operator's no ends the run";
        EXPECT_EQ(std::filesystem::exists(Program("NolvoUpdate.lock")), c.failed);
        if (c.failed) {
            ASSERT_EQ(view.errors.size(), 1u);
            EXPECT_NE(view.errors[0].find(c.error), std::string::npos) << view.errors[0];
            EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program");
        } else {
            EXPECT_TRUE(view.errors.empty()) << view.errors.front();
            EXPECT_EQ(Read(Program("VELMAR.EXE")), Read(Served("VELMAR.EXE")));
        }
        wizard->FormDestroy();
        holder.reset();
        state = GlobalState();
    }
}

// A script the server serves with other bytes than the signed release's: the run stops before
// any database is touched, and the suite stays locked.
// The maker moved the release on to a new key. A run that fails keeps nothing of it: the
// deployment's key stays the trusted one. The run that then goes through keeps the new key, and
// from then on a release signed by the old one is refused at the server check, nothing of it used.
TEST_F(UpdateRunFlow, OnlyARunThatWentThroughKeepsTheNewSigningKey) {
    Signer next;
    dir.Write("next.key", next.SecretKey() + "\n", 0600);
    sandbox.SetFaults({{"rotated", {dir.File("next.key")}}});
    const std::string third = Read(Served("SQL/000003.SQL"));
    std::ofstream(Served("SQL/000003.SQL"), std::ios::binary) << "DELETE FROM TABELLA_CHE_NON_ESISTE\r\n";
    const std::string machineBefore = Read(dir.File("system.reg"));
    Run();
    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("TABELLA_CHE_NON_ESISTE"), std::string::npos) << view.errors[0];
    EXPECT_TRUE(Logged("Chiave di firma del rilascio sostituita dal ")) << LogText();
    EXPECT_EQ(Read(dir.File("system.reg")), machineBefore) << "a failed run keeps no key and no release";

    std::ofstream(Served("SQL/000003.SQL"), std::ios::binary) << third;
    view.errors.clear();
    view.resultLines.clear();
    Run();
    ASSERT_TRUE(view.errors.empty()) << view.errors.front() << LogText();
    EXPECT_EQ(registry.RegReadString(false, "Settings", kTrustedKeyValue, ""), next.PublicKey());
    EXPECT_EQ(registry.RegReadString(false, "Settings", kTrustedKeyRootValue, ""), sandbox.PublicKey());

    sandbox.ClearFaults();
    state = GlobalState();
    view.resultLines.clear();
    Wizard* wizard = MakeWizard();
    ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
    try {
        wizard->BtnDownloadClick();
        FAIL() << "the old key's release was taken";
    } catch (const RinnovoError& error) {
        EXPECT_NE(std::string(error.what()).find("è firmato con una chiave ritirata"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(Logged("Scaricato")) << LogText();
    EXPECT_EQ(registry.RegReadString(false, "Settings", kTrustedKeyValue, ""), next.PublicKey());
}

TEST_F(UpdateRunFlow, ATamperedScriptStopsTheRunBeforeAnyDatabase) {
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    sandbox.SetFaults({{"tamper", {"000004.SQL"}}});
    wizard->btnAggOpzionaliNextClick();

    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("/Updates/Velmar/SQL/000004.SQL"), std::string::npos) << view.errors[0];
    for (const TestDatabase* database : {&alfa, &beta})
        EXPECT_EQ(Levels(*database).find("DB 5"), std::string::npos) << "no level was applied";
    EXPECT_EQ(Level(alfa, "DB"), "2");
    EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    EXPECT_TRUE(wizard->UpdateFailed());
}

// A server that names another folder once the run has connected again (a folder reached through
// a link, named by where the link leads): the run fetches nothing from a folder it cannot name.
TEST_F(UpdateRunFlow, AnUpdateFolderThatReadsBackAsAnotherOneStopsTheRunBeforeAnyFile) {
    Wizard* wizard = MakeWizard();
    ReachTheOptionalUpdates(*wizard);
    const std::string before = Read(Program("VELMAR.EXE"));
    sandbox.SetFaults({{"pwd_other", "/Updates/Velmar-2"}});
    wizard->btnAggOpzionaliNextClick();

    ASSERT_EQ(view.errors.size(), 1u) << LogText();
    EXPECT_NE(view.errors[0].find("Impossibile trovare la directory \"/Updates/Velmar\" sul server"),
              std::string::npos)
        << view.errors[0];
    EXPECT_EQ(Read(Program("VELMAR.EXE")), before) << "no program file was replaced";
    EXPECT_EQ(Level(alfa, "DB"), "2") << "no database was touched";
    EXPECT_FALSE(Contains(systemd.JobLog(), "StopUnit srvVelmarQuimboServer.service replace"))
        << "nothing was fetched: the suite ran on";
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
}

// A second updater, as the database server sees another computer's run, attached to a database
// served on loopback: the run stops at that database with the reason and leaves the suite locked,
// whether the updater was there before the run or came once the databases were measured.
TEST_F(UpdateRunFlow, AnotherUpdaterOnADatabaseStopsTheRunAndLeavesTheSuiteLocked) {
    FirebirdServer server;
    TestDatabase served{FixtureOptions{2, 3}};
    dir.Write("Velmar/VelmarAliases.ini",
              "[ALFA]\r\nDatabase=" + alfa.Path() +
                  "\r\nSQLDIALECT=3\r\n[ZETA]\r\nDatabase=" + server.Prefix() + served.Path() +
                  "\r\nSQLDIALECT=3\r\n[NOLVOCOMMONDATA]\r\nDatabase=" + common.Path() +
                  "\r\nSQLDIALECT=3\r\n");
    dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                            "\r\n\"AliasesToUpdate\"=\"ALFA,ZETA\"\r\n");
    WriteDeployFile(server.Password(), sandbox.Password());
    auto servedLevel = [&] {
        auto attachment = platform::firebird::Attachment::Attach(server.Params(served.Path()));
        return QueryText(*attachment, "SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB'");
    };
    struct Case {
        const char* name;
        bool beforeTheRun;
        const char* alfaLevel;
    } cases[] = {
        {"before the run: the measuring pass stops it, no database is touched", true, "2"},
        {"once the databases were measured: ALFA, before it, is brought up", false, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<AttachedUpdater> other;
        if (c.beforeTheRun)
            other.emplace(server.Prefix() + served.Path(), "SYSDBA", server.Password());
        view.onPump = [&] {
            if (!other && view.labels["lbOp"] == "Acquisizione degli aggiornamenti per i database...")
                other.emplace(server.Prefix() + served.Path(), "SYSDBA", server.Password());
        };
        view.errors.clear();
        state = GlobalState();
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        wizard->btnAggOpzionaliNextClick();
        view.onPump = nullptr;

        ASSERT_TRUE(other);
        ASSERT_EQ(view.errors.size(), 1u) << LogText();
        EXPECT_NE(view.errors[0].find("Un altro Rinnovo sta aggiornando il database \"ZETA\" (PC " +
                                      platform::HostName() + ", processo " + std::to_string(other->Pid()) +
                                      "): riprovare quando ha terminato."),
                  std::string::npos)
            << view.errors[0];
        EXPECT_TRUE(wizard->UpdateFailed());
        EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock"))) << "the suite stays locked";
        EXPECT_EQ(servedLevel(), "2") << "the database the other updater works on is left alone";
        EXPECT_EQ(Level(alfa, "DB"), c.alfaLevel);
        wizard->FormDestroy();
    }
}

// Every end of the wizard writes the report, also one where the program ends at once, and no
// password of the installation is in it.
TEST_F(UpdateRunFlow, EveryEndOfTheWizardWritesTheReportWithoutSecrets) {
    const std::string ftpSecret = "Ftp-Segreto-31337", databaseSecret = "Db-Segreto-27182";
    WriteDeployFile(databaseSecret, ftpSecret); // the server refuses that login
    view.dialogResults = {DialogResult::Ok};
    {
        Wizard* wizard = MakeWizard();
        ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
        try {
            wizard->BtnDownloadClick();
        } catch (const ProcessEnded&) {
        } catch (const std::exception&) {
        }
        wizard->FormDestroy();
    }
    std::string text = Read(Program("Rinnovo-report.json"));
    EXPECT_EQ(text.find(ftpSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(databaseSecret), std::string::npos) << text;
    nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_EQ(report["outcome"], "failed") << text;
    EXPECT_NE(report["error"], "") << text;

    // The backup not confirmed: the program ends at once, before any update, and says so.
    WriteDeployFile(databaseSecret, sandbox.Password());
    state = GlobalState();
    view.dialogResults = {DialogResult::Cancel};
    Wizard* wizard = MakeWizard();
    ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
    EXPECT_THROW(wizard->BtnDownloadClick(), ProcessEnded);
    EXPECT_EQ(Report()["outcome"], "stopped");
    EXPECT_EQ(Report()["error"], "");

    // A second start while this wizard still runs ends at once and leaves its report alone.
    std::string before = Read(Program("Rinnovo-report.json"));
    ScriptedView secondView;
    WizardHarness secondSession{dir.Path(), clock};
    Wizard& second = secondSession.MakeWizard(secondView, Program("NolvoUpdate.EXE"), {"MIRROREXE"});
    EXPECT_EQ(second.FormCreate(), Wizard::StartOutcome::EndProcess);
    second.FormDestroy();
    EXPECT_EQ(Read(Program("Rinnovo-report.json")), before);
}

// Once the services are stopped, every way out of the run starts them again; the suite stays
// locked where programs and databases may not match, and the window and the report say the same.
TEST_F(UpdateRunFlow, EveryWayOutOfTheRunStartsTheServicesAgainAndTellsWhatHappened) {
    const std::string listingScripts = "Acquisizione degli aggiornamenti per i database...";
    const std::string keptLocked = "\r\nRiavviare l'aggiornamento fino a quando non sarà completo. Fino ad "
                                   "allora Velmar verrà bloccato per evitare malfunzionamenti";
    struct Case {
        const char* name;
        // Acts once, at a pump where `when` holds; true when the program ends there.
        std::function<bool(const ScriptedView&)> when;
        std::function<void(Wizard&)> act;
        std::optional<int> exitCode;
        const char* outcome;
        const char* error; // the report's
        const char* shown; // the error box's, empty for none
        const char* alfaLevel;
    } cases[] = {
        {"the timer during the scripts' listing",
         [&](const ScriptedView& v) { return v.labels.at("lbOp") == listingScripts; },
         [](Wizard& w) { w.timTimeoutTimer(); }, 1, "failed", "Tempo esaurito per l'operazione. Riprovare.",
         "", "2"},
        {"Interrompi during the scripts' fetch",
         [&](const ScriptedView& v) {
             return v.labels.at("lbOp") == listingScripts && v.progressMax.count("pbarSQLfiles");
         },
         [](Wizard& w) { w.BtnAbortClick(); }, std::nullopt, "stopped",
         "Aggiornamento interrotto dall'operatore prima del termine.",
         "Aggiornamento interrotto dall'operatore prima del termine.", "2"},
        // The level under way is finished; the next one is not begun.
        {"Interrompi during a level",
         [](const ScriptedView& v) {
             return v.labels.at("lbOp") == "Aggiornamento 0.0.03 del database ALFA.";
         },
         [](Wizard& w) { w.BtnAbortClick(); }, std::nullopt, "stopped",
         "Aggiornamento interrotto dall'operatore prima del termine.",
         "Aggiornamento interrotto dall'operatore prima del termine.", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.File("Velmar/SQL"));
        for (const char* name : {"VELMAR.EXE", "NolvoUpdate.lock", "Rinnovo-report.json"})
            std::filesystem::remove(Program(name));
        state = GlobalState();
        view.errors.clear();
        Wizard* wizard = MakeWizard();
        ReachTheOptionalUpdates(*wizard);
        if (HasFatalFailure())
            return;
        size_t jobsBefore = systemd.JobLog().size();
        bool acted = false;
        view.onPump = [&] {
            view.labels.emplace("lbOp", "");
            if (!acted && c.when(view)) {
                acted = true;
                c.act(*wizard);
            }
        };
        std::optional<int> ended;
        try {
            wizard->btnAggOpzionaliNextClick();
        } catch (const ProcessEnded& end) {
            ended = end.exitCode;
        }
        view.onPump = nullptr;
        wizard->FormDestroy();

        EXPECT_TRUE(acted);
        EXPECT_EQ(ended, c.exitCode);
        std::vector<std::string> jobs = systemd.JobLog();
        jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(jobsBefore));
        auto stop = std::find(jobs.begin(), jobs.end(), "StopUnit srvVelmarQuimboServer.service replace");
        EXPECT_NE(stop, jobs.end());
        EXPECT_NE(std::find(stop, jobs.end(), "StartUnit srvVelmarQuimboServer.service replace"), jobs.end())
            << "the service stopped runs again";
        EXPECT_FALSE(std::filesystem::exists(Program("Rinnovo-services.txt"))) << "nothing is owed";
        EXPECT_TRUE(std::filesystem::exists(Program("NolvoUpdate.lock")))
            << "the programs are new, the databases are not";
        EXPECT_EQ(Read(Program("VELMAR.EXE")), Read(Served("VELMAR.EXE")));
        EXPECT_EQ(Level(alfa, "DB"), c.alfaLevel);
        nlohmann::json report = Report();
        EXPECT_EQ(report["outcome"], c.outcome) << report.dump(2);
        EXPECT_EQ(report["error"], c.error) << report.dump(2);
        EXPECT_TRUE(Contains(report["filesReplaced"], Program("VELMAR.EXE"))) << report.dump(2);
        EXPECT_TRUE(Contains(report["servicesStarted"], "srvVelmarQuimboServer")) << report.dump(2);
        EXPECT_EQ(report["suiteLocked"], true);
        if (*c.shown)
            EXPECT_EQ(view.errors, std::vector<std::string>{c.shown + keptLocked});
        else
            EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    }
}

// The archive left on the server once every file is installed changes nothing of what the run
// did: the run goes on, and the report lists every file replaced.
TEST_F(UpdateRunFlow, AnArchiveTheServerKeepsAfterTheInstallDoesNotFailTheRun) {
    sandbox.SetFaults({{"dele_refused", {"AB-12.zip"}}});
    Run();
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    EXPECT_TRUE(Logged("Impossibile eliminare l'archivio \"AB-12.zip\" dal server: 550 Permission denied."))
        << LogText();
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    nlohmann::json report = Report();
    EXPECT_EQ(report["outcome"], "done") << report.dump(2);
    EXPECT_TRUE(Contains(report["filesReplaced"], Program("VELMAR.EXE"))) << report.dump(2);
    EXPECT_EQ(report["suiteLocked"], false);
    EXPECT_EQ(Level(alfa, "DB"), "5");
}

// The notes ask for the municipality tables, and the server has no archive for them: the run
// brings programs and databases up to date and unlocks, but it did not do all it was asked.
TEST_F(UpdateRunFlow, AnOptionalUpdateThatCannotBeMadeIsAnErrorOfTheRun) {
    std::filesystem::remove(Served("TABCOMUNI.TRZ"));
    Run();
    const std::string line =
        "Aggiornamento opzionale delle tabelle province e comuni non eseguito: l'archivio "
        "\"TABCOMUNI.TRZ\" non è arrivato dal server degli aggiornamenti";
    EXPECT_TRUE(Logged(line)) << LogText();
    // The errors log is the suite's Windows-1252 text.
    EXPECT_NE(Read(Program("RinnovoErrors.log")).find("non eseguito: l'archivio \"TABCOMUNI.TRZ\""),
              std::string::npos);
    nlohmann::json report = Report();
    EXPECT_EQ(report["outcome"], "failed") << report.dump(2);
    EXPECT_TRUE(Contains(report["errors"], line)) << report.dump(2);
    EXPECT_FALSE(std::filesystem::exists(Program("NolvoUpdate.lock")));
    EXPECT_EQ(Level(alfa, "DB"), "5");
}
