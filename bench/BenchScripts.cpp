// Times ApplyScripts bringing a database up by 10, 50 and 200 levels against isql-fb running the
// same statements on a twin database: for each level its statement and its SYUP_UPDATES row, then
// a commit, and the reset of the company record committed on its own before the last level.
// ApplyScripts opens the database anew for each level, so that no level sees the session another
// left; isql-fb runs once per level, each run a connection of its own, so both sides pay the
// same attachments. Both databases are built alike and write synchronously, as production
// databases do, so each commit waits for the disk on both sides. Checked: both databases end
// with every level recorded and every level's change made.
#include "BenchDatabaseSession.h"
#include "BenchReport.h"
#include "BenchSupport.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "database/Levels.h"
#include "database/Scripts.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/Process.h"
#include "platform/firebird/Attachment.h"
#include "platform/firebird/Statement.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string LevelRow(int level) {
    return "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', " + std::to_string(level) + ")";
}

void BuildDatabase(const std::string& path) {
    BuildTestDatabase(path, "SYSDBA", "", {});
    if (!platform::RunAndWait("gfix", "-write sync \"" + path + "\""))
        throw std::runtime_error("gfix -write sync failed for " + path);
}

// The levels recorded, the highest, and the value the last filling level left: "50 50 50".
std::string LevelsOf(const std::string& path, int levels) {
    const int lastFilled = levels - levels % 2;
    auto attachment = platform::firebird::Attachment::Attach({path, "SYSDBA", "", 3});
    platform::firebird::Statement statement(
        *attachment, {"SELECT COUNT(*) || ' ' || MAX(SYUP_PK) || ' ' || (SELECT MAX(CAMPO_" +
                      std::to_string(lastFilled - 1) +
                      ") FROM ADIT_ANAGRAFE_DITTA) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB'"});
    return statement.Open().Fields(0).AsText();
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Ours(const TempDir& dir, const std::string& database, int levels) {
    BenchDatabaseSession session(dir.File("Velmar"), dir.File("etc"));
    session.state.PublishedDbLevel = levels;
    dir.Write("Velmar/VelmarAliases.ini", "[BENCH]\r\nDatabase=" + database + "\r\nSQLDIALECT=3\r\n");
    DatabaseContext context = session.Context();

    auto start = std::chrono::steady_clock::now();
    if (!ApplyScripts({context, session.clock}, "BENCH"))
        throw std::runtime_error("ApplyScripts gave false");
    return Seconds(start);
}

double Isql(const std::string& script, const std::string& database) {
    auto start = std::chrono::steady_clock::now();
    if (!platform::RunAndWait("isql-fb", "-q -b -i \"" + script + "\" \"" + database + "\""))
        throw std::runtime_error("isql-fb failed on " + script);
    return Seconds(start);
}

// One isql-fb run per level, in ascending order.
double IsqlPerLevel(const std::vector<std::string>& scripts, const std::string& database) {
    double seconds = 0;
    for (const std::string& script : scripts)
        seconds += Isql(script, database);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_scripts", argc, argv);
    const std::vector<int> sizes = report.Pick(std::vector<int>{2, 6}, std::vector<int>{10, 50, 200});
    TempDir dir;
    std::filesystem::create_directories(dir.File("Velmar/SQL"));
    // The scripts of every level, for every size: a size of N applies levels 1 to N. isql-fb's
    // script of a level that is the last also resets the company record first.
    for (int level = 1; level <= sizes.back(); ++level) {
        dir.Write("Velmar/SQL/" + LevelFileName(level) + ".SQL",
                  "/* Livello " + std::to_string(level) + " */\r\n" + LevelStatement(level) + "\r\n");
        std::string statements = LevelStatement(level) + ";\n" + LevelRow(level) + ";\nCOMMIT;\n";
        dir.Write("level" + std::to_string(level) + ".sql", "SET AUTODDL OFF;\n" + statements);
        dir.Write("last" + std::to_string(level) + ".sql",
                  "SET AUTODDL OFF;\nUPDATE ADIT_ANAGRAFE_DITTA SET ADIT_C = 0 WHERE ADIT_C > 0;\nCOMMIT;\n" +
                      statements);
    }

    try {
        // The sizes take turns within each round, so that a busy spell of the machine falls on all.
        std::vector<std::vector<double>> ours(sizes.size()), theirs(sizes.size());
        for (int round = 0; round < report.Rounds(5); ++round)
            for (size_t size = 0; size < sizes.size(); ++size) {
                const int levels = sizes[size];
                std::vector<std::string> isqlScripts;
                for (int level = 1; level <= levels; ++level)
                    isqlScripts.push_back(
                        dir.File((level == levels ? "last" : "level") + std::to_string(level) + ".sql"));
                const std::string expected = std::to_string(levels) + " " + std::to_string(levels) + " " +
                                             std::to_string(levels - levels % 2);
                std::string oursDb = dir.File("ours" + std::to_string(levels) + ".fdb");
                std::string theirsDb = dir.File("isql" + std::to_string(levels) + ".fdb");
                BuildDatabase(oursDb);
                BuildDatabase(theirsDb);
                // Alternating who goes first, so neither always finds the disk quieter.
                if (round % 2 == 0) {
                    ours[size].push_back(Ours(dir, oursDb, levels));
                    theirs[size].push_back(IsqlPerLevel(isqlScripts, theirsDb));
                } else {
                    theirs[size].push_back(IsqlPerLevel(isqlScripts, theirsDb));
                    ours[size].push_back(Ours(dir, oursDb, levels));
                }
                const std::string oursLevels = LevelsOf(oursDb, levels),
                                  theirLevels = LevelsOf(theirsDb, levels);
                report.Check(oursLevels == expected, std::to_string(levels) +
                                                         " levels: ApplyScripts left \"" + oursLevels +
                                                         "\", expected \"" + expected + "\"");
                report.Check(theirLevels == expected, std::to_string(levels) + " levels: isql-fb left \"" +
                                                          theirLevels + "\", expected \"" + expected + "\"");
                std::filesystem::remove(oursDb);
                std::filesystem::remove(theirsDb);
            }
        for (size_t size = 0; size < sizes.size(); ++size) {
            std::vector<Goal> goals = {Goal::RatioAtMost(1.1)};
            if (size > 0)
                goals.push_back(Goal::GrowthAtMost(1.1 * sizes[size] / sizes.front()));
            report.Add({"levels applied, an attachment each", static_cast<double>(sizes[size]), "levels", "s",
                        ours[size], theirs[size], "isql-fb run once per level, the same statements", goals});
        }
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    return report.Finish();
}
