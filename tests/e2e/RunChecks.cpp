/*
 * Judges a finished update run by what it left behind: program files, databases, log, JSON report,
 * service jobs and the requests the back office received. One check compares all this with the
 * result of a complete update, and the other searches the run's output for forms of the
 * installation's passwords. Both take the installation as const and read it after the run. The
 * small readers for the report, the notice subjects and the temporary folder can be called by
 * tests too. The temporary folder has to be listed before the run starts, because the password
 * search uses that list to tell new entries from old ones.
 */
#include "RunChecks.h"

#include "SecretScan.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

// Fits only an installation whose databases start at level 2 for ALFA, 4 for BETA and 1 for
// SERVER, since the log and the report are compared with those numbers. The checks are EXPECTs, so
// a failed one does not stop those after it.
void ExpectACompleteUpdate(const Installation& installation) {
    namespace fs = std::filesystem;
    // The programs the installed groups ask for, the maintenance programs, the signed update
    // library and the reference-data archives are the server's, byte for byte; so is every
    // other file the program folder shares with the release. The updater is left as installed.
    for (const char* name : {"VELMAR.EXE", "VelmarDB.dll", "Contab.EXE", "VelmarMaintenanceService.exe",
                             "VelmarMaintenanceControl.exe", "VelmarUpdate.so", "VelmarUpdate.so.sig",
                             "TABCOMUNI.TRZ", "INDICT.TRZ"}) {
        EXPECT_TRUE(fs::exists(installation.Program(name))) << name;
        EXPECT_EQ(ReadFile(installation.Program(name)), ReadFile(installation.Served(name))) << name;
    }
    // This loop skips served files that are not installed, so a missing program goes unnoticed
    // here; the fixed list above is what demands presence. The iterator does not descend into
    // subfolders such as SQL.
    for (const auto& served : fs::directory_iterator(installation.Served(""))) {
        std::string name = served.path().filename();
        if (served.is_regular_file() && name != "NolvoUpdate.EXE" && fs::exists(installation.Program(name))) {
            EXPECT_EQ(ReadFile(installation.Program(name)), ReadFile(served.path())) << name;
        }
    }
    EXPECT_EQ(ReadFile(installation.Program("NolvoUpdate.EXE")), ReadFile(NOLVOUPDATE_EXE));

    // Every database at the release's level 5, its notes read up to 9; the levels in between
    // each recorded; the reference data refreshed.
    for (const char* alias : {"ALFA", "BETA", "SERVER"}) {
        // The whole string is compared, so a missing, extra or reordered entry fails. It is the
        // same for the three databases although they start at different levels.
        EXPECT_EQ(installation.RecordedLevels(alias), "DB 1, DB 2, DB 3, DB 4, DB 5, TXT 3, TXT 9") << alias;
        EXPECT_NE(installation.Query(alias, "SELECT COUNT(*) FROM TB05_COMUNI"), "0") << alias;
    }

    std::string log = ReadFile(installation.Program("Rinnovo.log"));
    for (const char* line :
         {"programmi aggiornati con successo", "Aggiornamento del database \"ALFA\" (2->5)",
          "Aggiornamento del database \"BETA\" (4->5)", "Aggiornamento del database \"SERVER\" (1->5)",
          "Fermato il servizio \"Richieste remote al database\"",
          "Avviato il servizio \"Richieste remote al database\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_FALSE(fs::exists(installation.Program("RinnovoErrors.log")))
        << ReadFile(installation.Program("RinnovoErrors.log"));
    std::string history = ReadFile(installation.Program("Aggiornamenti.html"));
    EXPECT_NE(history.find("Elenco degli aggiornamenti"), std::string::npos) << history;
    // The search text stops before the word's accented last letter, so the match does not depend
    // on how the page encodes it.
    EXPECT_NE(history.find("Migliorata la velocit"), std::string::npos) << history;
    EXPECT_FALSE(fs::exists(installation.Program("NolvoUpdate.lock"))) << "a run that ends well unlocks";
    // is_empty throws when the path does not exist, so the folder itself has to remain, with
    // nothing in it.
    EXPECT_TRUE(fs::is_empty(installation.Program("SQL"))) << "the downloaded scripts are gone";
    EXPECT_TRUE(fs::is_empty(installation.dir.File("tmp"))) << "the run's own folder goes with it";

    // The report for support says the same.
    nlohmann::json report = RunReportOf(installation);
    EXPECT_EQ(report.value("outcome", ""), "done") << report.dump(2);
    // The default "?" differs from the expected empty string, so a report without an "error" field
    // fails too.
    EXPECT_EQ(report.value("error", "?"), "") << report.dump(2);
    EXPECT_EQ(ReportedLevels(report), (std::vector<std::string>{"ALFA 2->5", "BETA 4->5", "SERVER 1->5"}))
        << report.dump(2);
    std::vector<std::string> replaced = report.value("filesReplaced", std::vector<std::string>{});
    EXPECT_TRUE(std::find(replaced.begin(), replaced.end(), installation.Program("VELMAR.EXE")) !=
                replaced.end())
        << report.dump(2);
    EXPECT_EQ(report.value("servicesStopped", std::vector<std::string>{}).empty(), false) << report.dump(2);

    // Comparing the whole list means exactly one request: a second notice, or one without a
    // subject, fails here.
    EXPECT_EQ(BackOfficeSubjects(installation), std::vector<std::string>{"Aggiornamento terminato"});
    for (const ReceivedRequest& request : installation.backOffice.Requests()) {
        EXPECT_TRUE(request.jsonValid) << request.body;
        if (request.jsonValid && request.json.value("subject", "") == "Aggiornamento terminato") {
            EXPECT_EQ(request.json["body"], "Database aggiornati: ALFA, BETA, SERVER");
        }
    }

    // Only the presence of each job is checked, not the order in which they ran.
    std::vector<std::string> jobs = installation.systemd.JobLog();
    for (const char* job :
         {"StopUnit srvVelmarDBService.service replace", "StartUnit srvVelmarDBService.service replace",
          "StartUnit srvVelmarMaintenanceService.service replace"})
        EXPECT_TRUE(Contains(jobs, job)) << job << "\n" << Joined(jobs);
    EXPECT_TRUE(fs::exists(installation.dir.File("units/srvVelmarMaintenanceService.service")));
}

nlohmann::json RunReportOf(const Installation& installation) {
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw. is_object() is false for it, so ReportedLevels returns an empty list.
    return nlohmann::json::parse(ReadFile(installation.Program("Rinnovo-report.json")), nullptr, false);
}

std::vector<std::string> ReportedLevels(const nlohmann::json& report) {
    std::vector<std::string> levels;
    // An entry with alias ALFA, from 2 and to 5 becomes "ALFA 2->5"; a missing level shows as -1.
    if (report.is_object() && report.contains("databases"))
        for (const nlohmann::json& database : report["databases"])
            levels.push_back(database.value("alias", "") + " " + std::to_string(database.value("from", -1)) +
                             "->" + std::to_string(database.value("to", -1)));
    return levels;
}

void ExpectNoSecretAnywhere(const Installation& installation, const std::set<std::string>& temporaryBefore) {
    std::vector<std::string> secrets = SecretForms(installation.sandbox.User(), installation.FtpPassword());
    for (const std::string& form : SecretForms("SYSDBA", installation.DatabasePassword()))
        secrets.push_back(form);

    // The scan finds both passwords where they are meant to be.
    EXPECT_EQ(FindSecrets({installation.FtpPassword(), installation.DatabasePassword()},
                          {installation.dir.File("rinnovo.ini")}, {})
                  .size(),
              2u);

    std::vector<std::string> files = installation.WrittenFiles();
    for (const std::string& file : FilesMadeSince(std::filesystem::temp_directory_path(), temporaryBefore))
        files.push_back(file);
    // A list without these two files would let the search pass without reading the main output, so
    // the function ends here if either is absent.
    ASSERT_TRUE(Contains(files, installation.Program("Rinnovo.log")));
    ASSERT_TRUE(Contains(files, installation.dir.File("terminal.txt")));
    std::vector<std::pair<std::string, std::string>> texts;
    for (const ReceivedRequest& request : installation.backOffice.Requests()) {
        std::string text = request.method + " " + request.path + "\n" + request.body;
        for (const auto& [name, value] : request.headers)
            text += "\n" + name + ": " + value;
        texts.emplace_back("the back office's record", text);
    }
    // At least one masked PASS must be on record; otherwise an empty command log would pass as
    // free of passwords.
    bool loggedIn = false;
    for (const RecordedCommand& command : installation.sandbox.Commands()) {
        texts.emplace_back("the update server's command log", command.cmd + " " + command.arg);
        loggedIn = loggedIn || (command.cmd == "PASS" && command.arg == "***");
    }
    EXPECT_TRUE(loggedIn) << "the command log records the login, its password hidden";
    // An empty result carries weight because the same scan found both passwords in rinnovo.ini
    // above.
    std::vector<std::string> found = FindSecrets(secrets, files, texts);
    EXPECT_TRUE(found.empty()) << Joined(found);
}

std::vector<std::string> BackOfficeSubjects(const Installation& installation) {
    std::vector<std::string> subjects;
    for (const ReceivedRequest& request : installation.backOffice.Requests())
        subjects.push_back(request.json.is_object() ? request.json.value("subject", "") : "");
    // A request whose body is no JSON object still adds an empty subject, so the list has one
    // entry for each request received.
    return subjects;
}

std::set<std::string> TemporaryEntries() {
    return FolderEntries(std::filesystem::temp_directory_path());
}
