// "--plan" as the console runs it, against every peer a run would change: the sandbox update
// server (offering a newer updater too), real databases (embedded, and one served on loopback
// that another updater is attached to), systemd's manager played on a private bus, the back-office
// stub and the settings stores. The plan is printed, and nothing anywhere has changed.
#include "common/ExitCodes.h"
#include "common/RegionalFormats.h"
#include "common/ReleaseManifest.h"
#include "common/TextCase.h"
#include "common/UpdateLog.h"
#include "console/ConsoleRun.h"
#include "console/ConsoleView.h"
#include "platform/HostInfo.h"
#include "server/ReleaseRollout.h"
#include "support/AttachedUpdater.h"
#include "support/BackOfficeStub.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/FileHolder.h"
#include "support/FirebirdServer.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below `folder`: its bytes (folders none) and its last write time. The
// settings stores' read locks ("<store>.lock", empty files that hold no setting) are left out.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>
Snapshot(const std::string& folder) {
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() != ".lock")
            entries[entry.path()] = {entry.is_regular_file() ? Read(entry.path()) : std::string("<folder>"),
                                     entry.last_write_time()};
    return entries;
}

std::string Levels(platform::firebird::Attachment& attachment) {
    return QueryText(attachment, "SELECT LIST(SYUP_TIPO || ' ' || SYUP_PK, ', ') FROM "
                                 "(SELECT SYUP_TIPO, SYUP_PK FROM SYUP_UPDATES ORDER BY SYUP_TIPO, SYUP_PK)");
}

std::string WriteNewUpdater(const TempDir& dir) {
    dir.Write("new-updater", "the updater of the next release");
    return dir.File("new-updater");
}

UpdateServerSandbox::Options OfferingAnUpdater(const std::string& updater) {
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--updater", updater};
    return options;
}

struct ConsolePlan : ::testing::Test {
    ConsolePlan() {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("reg"));
        std::filesystem::create_directories(dir.File("units"));
        dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
        // Another size than the server's; the server's copy, but older; the rest is missing.
        dir.Write("Velmar/VELMAR.EXE", "the old program");
        std::filesystem::copy_file(Served("Contab.EXE"), Program("Contab.EXE"));
        std::filesystem::last_write_time(Program("Contab.EXE"), std::filesystem::file_time_type());
        dir.Write("Velmar/VelmarAliases.ini",
                  "[ALFA]\r\nDatabase=" + alfa.Path() + "\r\nSQLDIALECT=3\r\n[BETA]\r\nDatabase=" +
                      beta.Path() + "\r\nSQLDIALECT=3\r\n[GONE]\r\nDatabase=" + dir.File("gone.fdb") +
                      "\r\nSQLDIALECT=3\r\n[ZETA]\r\nDatabase=" + server.Prefix() + zeta.Path() +
                      "\r\nSQLDIALECT=3\r\n");
        // The machine's list is seeded from the user's on a run's first start; a plan writes nothing.
        dir.Write("reg/user.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n"
                                  "\"KnownDatabases\"=\"ZETA,GONE,BETA,ALFA\"\r\n");
        std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
        values["BackOfficeAddress"] = backOffice.Address();
        values["DatabasePassword"] = server.Password();
        dir.Write("rinnovo.ini", DeployFileText(values), 0600);
        clock.now = std::chrono::system_clock::now();
        session.InstallGroups(1, 4);
    }
    ~ConsolePlan() override {
        std::fclose(out);
        std::fclose(err);
        chdir("/");
    }

    std::string Program(const std::string& name) const { return dir.File("Velmar/" + name); }
    std::string Served(const std::string& name) const { return sandbox.LocalPath("/Updates/Velmar/" + name); }
    static std::string Printed(std::FILE* stream) {
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, got);
        return text;
    }
    // The plan as the console runs it; its exit code, the printed text in `out` and `err`.
    int RunPlan(const std::string& answers = "plan") {
        state = GlobalState();
        ConsoleView view(ConsoleAnswers::Parse(answers), clock, out, err,
                         [](int code) { throw ProcessEnded{code}; });
        Wizard& wizard = session.MakeWizard(view, Program("NolvoUpdate.EXE"), {"MIRROREXE"});
        int code = -1;
        try {
            code = RunConsoleWizard(view, wizard);
        } catch (const ProcessEnded& ended) {
            code = ended.exitCode;
        }
        wizard.FormDestroy();
        session.DropWizard(); // before its view goes
        return code;
    }
    std::string AllLevels() {
        auto served = platform::firebird::Attachment::Attach(server.Params(zeta.Path()));
        auto a = alfa.Attach();
        auto b = beta.Attach();
        return Levels(*a) + " | " + Levels(*b) + " | " + Levels(*served);
    }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    UpdateServerSandbox sandbox{OfferingAnUpdater(WriteNewUpdater(dir))};
    BackOfficeStub backOffice;
    SystemdStandIn systemd{{SuiteServiceUnits(), true, dir.File("units")}};
    ScopedEnv unitDir{"RINNOVO_SYSTEMD_UNIT_DIR", dir.File("units")};
    FirebirdServer server;
    TestDatabase alfa{FixtureOptions{2, 3}};
    TestDatabase beta{FixtureOptions{7, 9}};
    TestDatabase zeta{FixtureOptions{4, 9}};
    FakeClock clock;
    WizardHarness session{dir.File("reg/user.reg"), dir.File("reg/system.reg"), dir.File("rinnovo.ini"),
                          clock};
    GlobalState& state = session.state;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
};

} // namespace

TEST_F(ConsolePlan, PrintsWhatARunWouldDoAndChangesNothing) {
    // A user of the suite still works in ALFA; another computer's updater works on ZETA.
    auto program = alfa.Attach();
    program->ExecuteDirectly("INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('MARIO', 'Mario Rossi')");
    program->ExecuteDirectly(
        "INSERT INTO SYUL_USERS_LOGGED SELECT CURRENT_CONNECTION, SYSU_ID, 'VELMAR.EXE', "
        "'PC-01', CURRENT_TIMESTAMP FROM SYSU_UTENTI");
    AttachedUpdater other(server.Prefix() + zeta.Path(), "SYSDBA", server.Password());
    // A workstation's program holds one of the program files open.
    std::filesystem::copy_file(Served("VelmarMaintenanceControl.exe"),
                               Program("VelmarMaintenanceControl.exe"));
    FileHolder holder(Program("VelmarMaintenanceControl.exe"));
    const auto programFolder = Snapshot(dir.File("Velmar"));
    const auto settings = Snapshot(dir.File("reg"));
    const std::string levels = AllLevels();

    const int code = RunPlan();
    const std::string printed = Printed(out);
    ASSERT_EQ(code, kExitDone) << printed << Printed(err);

    // The plan: the updater on offer, each program file with its reason, each database with its
    // scripts, the notes shown, the optional updates they ask for, the services.
    const std::vector<std::string> expected = {
        "== Piano dell'aggiornamento (nessuna modifica è stata fatta) ==",
        "Livello pubblicato: database 5, note 9.",
        "Verrebbe chiesto se è stato fatto il backup dei dati di Velmar (--backup-confirmed).",
        "  " + Program("VELMAR.EXE") + " (dimensione diversa)",
        "  " + Program("Contab.EXE") + " (più recente sul server)",
        "  " + Program("VelmarDB.dll") + " (mancante)",
        "  " + Program("TABCOMUNI.TRZ") + " (mancante)",
        "Programmi che non potrebbero essere sostituiti (l'aggiornamento si fermerebbe):",
        "  " + Program("VelmarMaintenanceControl.exe") + ": Impossibile accedere a " +
            Program("VelmarMaintenanceControl.exe") + ". File in uso da un altro processo.",
        "Programmi aperti da altri processi (verrebbe chiesto come proseguire, --locked-files):",
        "  ALFA: livello 2 -> 5, script 000003.SQL, 000004.SQL, 000005.SQL.",
        "  ALFA: livello delle note 3 -> 9.",
        "  ALFA: collegato MARIO (PC-01, VELMAR.EXE): verrebbe chiesto come proseguire (--logged-users).",
        "  BETA: livello 7, superiore a quello pubblicato: nessuno script.",
        "  GONE: non disponibile: verrebbe chiesto se riprovare (--database-retry), con no resterebbe "
        "escluso.",
        "  ZETA: un altro Rinnovo lo sta aggiornando (PC " + platform::HostName() + ", processo " +
            std::to_string(other.Pid()) + "): l'aggiornamento si fermerebbe.",
        "  ZETA: livello 4 -> 5, script 000005.SQL.",
        "Aggiornamenti opzionali: tabelle province e comuni sì, dizionario della struttura dati sì.",
        "Servizi da fermare: Quimbo Server.",
        "Servizi da avviare alla fine: Quimbo Server, Mirund: pubblicazione fabbisogno, Manutenzione "
        "database "
        "Velmar.",
        "Il servizio \"VelmarMaintenance\" verrebbe installato.",
    };
    for (const std::string& line : expected)
        EXPECT_NE(printed.find(line + "\n"), std::string::npos) << line << "\n---\n" << printed;
    EXPECT_NE(printed.find("Il server offre una nuova versione di NolvoUpdate.EXE ("), std::string::npos);
    EXPECT_EQ(printed.find("NolvoUpdate.EXE (mancante"), std::string::npos)
        << "the updater is the self-update's";
    EXPECT_NE(printed.find("== Comunicazione importante =="), std::string::npos);
    EXPECT_NE(printed.find("  Migliorata la velocità di apertura delle prime note.\n"), std::string::npos);

    // Nothing changed: the program folder byte for byte and its times (no lock file, no log, no
    // report, no mirror, no scripts folder), the settings, the levels; nothing stored or deleted on
    // the server, no packing page asked for, no service job, no mail.
    EXPECT_EQ(Snapshot(dir.File("Velmar")), programFolder);
    EXPECT_EQ(Snapshot(dir.File("reg")), settings);
    EXPECT_EQ(AllLevels(), levels);
    for (const RecordedCommand& command : sandbox.Commands()) {
        EXPECT_NE(command.cmd, "STOR") << command.arg;
        EXPECT_NE(command.cmd, "DELE") << command.arg;
        EXPECT_NE(command.via, "https") << command.cmd << " " << command.arg;
    }
    EXPECT_TRUE(systemd.JobLog().empty());
    EXPECT_TRUE(backOffice.Requests().empty());
}

// The plan reads the server's files as a run reads them: a catalogue the signed manifest does not
// hold is refused as a run refuses it, an updater a run would refuse is announced as refused, and
// an optional update whose archive is not on the server is said to fail.
TEST_F(ConsolePlan, TellsWhatARunWouldRefuseOrFailAt) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
        std::string said; // on the output, or on the error stream for a refusal
    } cases[] = {
        {"a catalogue that is not the signed one",
         [&] {
             sandbox.SetFaults({{"tamper", {"UpdProg.txt"}}});
         },
         kExitFailed,
         "Il file \"/Updates/Velmar/UpdProg.txt\" scaricato dal server non corrisponde al manifesto firmato"},
        {"an updater whose signature is missing",
         [&] { std::filesystem::remove(Served("NolvoUpdate.EXE.sig")); }, kExitDone,
         "), ma un aggiornamento la rifiuterebbe (firma \"NolvoUpdate.EXE.sig\" non trovata sul server) e "
         "proseguirebbe con questa versione."},
        {"an optional archive missing on the server",
         [&] { std::filesystem::remove(Served("TABCOMUNI.TRZ")); }, kExitDone,
         "L'archivio \"TABCOMUNI.TRZ\" di un aggiornamento opzionale richiesto non è sul server: "
         "quell'aggiornamento non verrebbe fatto e l'esecuzione terminerebbe con un errore."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::rewind(out);
        ftruncate(fileno(out), 0);
        std::rewind(err);
        ftruncate(fileno(err), 0);
        EXPECT_EQ(RunPlan(), c.code) << Printed(out) << Printed(err);
        const std::string printed = Printed(out) + Printed(err);
        EXPECT_NE(printed.find(c.said), std::string::npos) << printed;
        sandbox.ClearFaults();
    }
}

// The scheduled check ("--plan --pending-file"): the plan's record, in place of the last one, in a
// folder only root may write; 10 when a run would change something here, 0 when the release is
// not yet rolled out to this installation, 1 with the reason in the record when the server cannot
// be read. Nothing else is written, and no password goes into the record.
TEST_F(ConsolePlan, TheScheduledCheckRecordsWhatWaitsAndEndsWithTen) {
    std::filesystem::create_directories(dir.File("state"));
    std::filesystem::permissions(dir.File("state"), std::filesystem::perms(0755));
    const std::string pending = dir.File("state/pending.json");
    const std::string answers = "plan,pending-file=" + pending;
    const auto programFolder = Snapshot(dir.File("Velmar"));
    auto record = [&] { return nlohmann::json::parse(Read(pending)); };

    ASSERT_EQ(RunPlan(answers), kExitUpdateWaiting) << Printed(out) << Printed(err);
    nlohmann::json waiting = record();
    EXPECT_EQ(waiting["outcome"], "update") << waiting.dump(2);
    EXPECT_EQ(waiting["checked"], UtcTimeText(std::chrono::system_clock::to_time_t(clock.now)));
    EXPECT_EQ(waiting["computer"], UpperCase(platform::HostName()));
    EXPECT_EQ(waiting["productCode"], "AB-12");
    EXPECT_EQ(waiting["release"]["dbLevel"], 5);
    EXPECT_EQ(waiting["release"]["notesLevel"], 9);
    EXPECT_EQ(waiting["release"]["signed"], true);
    EXPECT_EQ(waiting["release"]["rollout"], 100);
    EXPECT_TRUE(waiting["updater"].contains("offered"));
    EXPECT_NE(waiting["files"].dump().find(nlohmann::json(Program("VELMAR.EXE")).dump()), std::string::npos);
    EXPECT_EQ(waiting["databases"][0],
              nlohmann::json::parse(R"({"alias": "ALFA", "available": true, "level": 2, "notesLevel": 3,
                                        "scripts": ["000003.SQL", "000004.SQL", "000005.SQL"]})"));
    EXPECT_EQ(waiting["plan"][0], "== Piano dell'aggiornamento (nessuna modifica è stata fatta) ==");
    EXPECT_EQ(std::filesystem::status(pending).permissions(), std::filesystem::perms(0644));
    const std::string text = Read(pending);
    for (const std::string& secret : {sandbox.Password(), server.Password()})
        EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(Snapshot(dir.File("Velmar")), programFolder) << "the record is the one file written";
    EXPECT_EQ(std::vector<std::string>{}, [&] {
        std::vector<std::string> others;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("state")))
            if (entry.path() != pending)
                others.push_back(entry.path());
        return others;
    }()) << "no temporary file left beside it";

    // Not yet for this installation: nothing waits, and --ignore-rollout takes the release at once.
    sandbox.SetFaults({{"rollout", 0}});
    EXPECT_EQ(RunPlan(answers), kExitDone) << Printed(err);
    nlohmann::json held = record();
    EXPECT_EQ(held["outcome"], "held");
    EXPECT_EQ(held["message"],
              "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 0%)");
    EXPECT_EQ(held["release"]["rollout"], 0);
    EXPECT_FALSE(held.contains("files"));
    EXPECT_NE(
        Printed(out).find("Il rilascio non è ancora distribuito a questa installazione (distribuzione al "
                          "0%)\nUn aggiornamento non cambierebbe nulla"),
        std::string::npos);
    EXPECT_EQ(RunPlan(answers + ",ignore-rollout"), kExitUpdateWaiting);
    EXPECT_EQ(record()["outcome"], "update");
    EXPECT_EQ(RunPlan("plan"), kExitDone) << "a plain plan says nothing of what waits in its exit code";
    sandbox.ClearFaults();

    // The server out of reach: the record says why, and no earlier record stands for this check.
    std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
    values["BackOfficeAddress"] = backOffice.Address();
    values["DatabasePassword"] = server.Password();
    values["UpdateServerFtpPort"] = "1";
    dir.Write("rinnovo.ini", DeployFileText(values), 0600);
    EXPECT_EQ(RunPlan(answers), kExitFailed);
    nlohmann::json failed = record();
    EXPECT_EQ(failed["outcome"], "failed") << failed.dump(2);
    EXPECT_NE(failed["error"].get<std::string>().find("127.0.0.1:1"), std::string::npos) << failed.dump(2);

    // A folder others may write is no place for root's file: the check fails and writes nothing.
    std::filesystem::remove(pending);
    std::filesystem::permissions(dir.File("state"), std::filesystem::perms(0777));
    std::rewind(err);
    ftruncate(fileno(err), 0);
    EXPECT_EQ(RunPlan(answers), kExitFailed);
    EXPECT_NE(Printed(err).find("Impossibile scrivere il file \"" + pending + "\": La cartella \"" +
                                dir.File("state") + "\" può essere modificata da altri utenti"),
              std::string::npos)
        << Printed(err);
    EXPECT_FALSE(std::filesystem::exists(pending));
}
