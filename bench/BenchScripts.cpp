// Times ApplyScripts bringing a database up by 50 levels against isql-fb running the same
// statements on a twin database: for each level its statement and its SYUP_UPDATES row, then a
// commit, and the reset of the company record committed on its own before the last level.
// ApplyScripts opens the database anew for each level, so that no level sees the session another
// left; isql-fb runs once per level, each run a connection of its own, so both sides pay the
// same attachments. Both databases are built alike and write synchronously, as production
// databases do, so each commit waits for the disk on both sides.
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

constexpr int kLevels = 50;
constexpr int kRounds = 5;

// Odd levels add a column, even ones fill the column the level before added: schema changes
// and data changes, as real update scripts mix them.
std::string LevelStatement(int level) {
    if (level % 2 == 1)
        return "ALTER TABLE ADIT_ANAGRAFE_DITTA ADD CAMPO_" + std::to_string(level) + " INTEGER";
    return "UPDATE ADIT_ANAGRAFE_DITTA SET CAMPO_" + std::to_string(level - 1) + " = " +
           std::to_string(level);
}

std::string LevelRow(int level) {
    return "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', " + std::to_string(level) + ")";
}

void BuildDatabase(const std::string& path) {
    BuildTestDatabase(path, "SYSDBA", "", {});
    if (!platform::RunAndWait("gfix", "-write sync \"" + path + "\""))
        throw std::runtime_error("gfix -write sync failed for " + path);
}

std::string LevelOf(const std::string& path) {
    auto attachment = platform::firebird::Attachment::Attach({path, "SYSDBA", "", 3, ""});
    platform::firebird::Statement statement(
        *attachment, {"SELECT MAX(SYUP_PK) || '/' || MAX(CAMPO_49) FROM SYUP_UPDATES, ADIT_ANAGRAFE_DITTA "
                      "WHERE SYUP_TIPO = 'DB'"});
    return statement.Open().Fields(0).AsText();
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Ours(const TempDir& dir, const std::string& database) {
    GlobalState state;
    state.ProgramFolder = dir.File("Velmar") + "/";
    state.PublishedDbLevel = kLevels;
    WizardState wizardState;
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, view, clock, formats);
    DatabaseConnection dbVelmar;
    dir.Write("Velmar/VelmarAliases.ini", "[BENCH]\r\nDatabase=" + database + "\r\nSQLDIALECT=3\r\n");
    DatabaseContext context{
        state, wizardState, view, log, dbVelmar, formats, {state.ProgramFolder, dir.File("etc") + "/"}};

    auto start = std::chrono::steady_clock::now();
    if (!ApplyScripts({context, clock}, "BENCH"))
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    TempDir dir;
    std::filesystem::create_directories(dir.File("Velmar/SQL"));
    std::vector<std::string> isqlScripts;
    for (int level = 1; level <= kLevels; ++level) {
        dir.Write("Velmar/SQL/" + LevelFileName(level) + ".SQL",
                  "/* Livello " + std::to_string(level) + " */\r\n" + LevelStatement(level) + "\r\n");
        std::string isqlScript = "SET AUTODDL OFF;\n";
        if (level == kLevels)
            isqlScript += "UPDATE ADIT_ANAGRAFE_DITTA SET ADIT_C = 0 WHERE ADIT_C > 0;\nCOMMIT;\n";
        isqlScript += LevelStatement(level) + ";\n" + LevelRow(level) + ";\nCOMMIT;\n";
        isqlScripts.push_back(dir.File("level" + std::to_string(level) + ".sql"));
        dir.Write("level" + std::to_string(level) + ".sql", isqlScript);
    }
    dir.Write("connect.sql", "COMMIT;\n");

    std::printf("applying %d levels to a database, a connection and a commit for each\n", kLevels);
    std::vector<double> ours, theirs, connectOnly;
    try {
        for (int round = 0; round < kRounds; ++round) {
            std::string oursDb = dir.File("ours" + std::to_string(round) + ".fdb");
            std::string theirsDb = dir.File("isql" + std::to_string(round) + ".fdb");
            BuildDatabase(oursDb);
            BuildDatabase(theirsDb);
            connectOnly.push_back(Isql(dir.File("connect.sql"), theirsDb));
            // Alternating who goes first, so neither always finds the disk quieter.
            if (round % 2 == 0) {
                ours.push_back(Ours(dir, oursDb));
                theirs.push_back(IsqlPerLevel(isqlScripts, theirsDb));
            } else {
                theirs.push_back(IsqlPerLevel(isqlScripts, theirsDb));
                ours.push_back(Ours(dir, oursDb));
            }
            if (LevelOf(oursDb) != LevelOf(theirsDb) || LevelOf(oursDb) != "50/50")
                throw std::runtime_error("the two databases differ: " + LevelOf(oursDb) + " against " +
                                         LevelOf(theirsDb));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench failed: %s\n", error.what());
        return 1;
    }
    double oursMedian = Median(ours), theirsMedian = Median(theirs);
    std::printf("  ApplyScripts      %7.3f s (median of %d)\n", oursMedian, kRounds);
    std::printf("  isql-fb           %7.3f s (%d runs, of which %.3f s start and connect)\n", theirsMedian,
                kLevels, kLevels * Median(connectOnly));
    std::printf("  ratio             %7.2f (goal <= 1.1)\n", oursMedian / theirsMedian);
    return 0;
}
