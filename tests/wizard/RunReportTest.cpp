#include "wizard/RunReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// A secret that reaches a text of the report (an error quoting a command line, a path) is
// masked there, and a text that is not UTF-8 does not stop the report.
TEST(RunReportJson, MasksEverySecretAndKeepsTheRest) {
    RunReport report;
    report.outcome = RunOutcome::Failed;
    report.computer = "PC-01";
    report.record.Error = "login refused for password S3greto! (again: S3greto!)";
    report.record.FilesReplaced = {"/opt/velmar/VELMAR.EXE", std::string("/opt/velmar/caff\xe8.txt")};
    report.record.Databases = {{"ALFA", 2, 5, ""},
                               {"BETA", 4, 4, "Errore nella registrazione del livello 5: Db-Pw-9"},
                               {"GAMMA", std::nullopt, std::nullopt, "Impossibile determinare"}};
    report.record.ServicesStopped = {"srvVelmarDBService"};
    report.errors = {"Error executing file 000003 in alias ALFA: with Db-Pw-9 inside"};
    std::string text = RunReportJson(report, {"S3greto!", "", "Db-Pw-9"});

    EXPECT_EQ(text.find("S3greto!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Db-Pw-9"), std::string::npos) << text;
    nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["outcome"], "failed");
    EXPECT_EQ(json["error"], "login refused for password ******** (again: ********)");
    EXPECT_EQ(json["errors"][0], "Error executing file 000003 in alias ALFA: with ******** inside");
    EXPECT_EQ(json["filesReplaced"][0], "/opt/velmar/VELMAR.EXE");
    EXPECT_EQ(json["filesReplaced"].size(), 2u);
    // A database left behind says why; one whose level was not read has no level.
    EXPECT_EQ(json["databases"], nlohmann::json::parse(R"([{"alias": "ALFA", "from": 2, "to": 5},
        {"alias": "BETA", "from": 4, "to": 4, "error": "Errore nella registrazione del livello 5: ********"},
        {"alias": "GAMMA", "from": null, "to": null, "error": "Impossibile determinare"}])"));
    EXPECT_EQ(json["servicesStopped"], nlohmann::json::parse(R"(["srvVelmarDBService"])"));
    EXPECT_EQ(json["servicesStarted"], nlohmann::json::array());
    EXPECT_EQ(json["computer"], "PC-01");
}
