// The scheduled check and update as systemd starts them: the commands of rinnovo-check.service and
// rinnovo-update.service as the package installs them, run against a whole installation (the
// built NolvoUpdate.EXE, the sandbox update server, real databases), with the installation's own
// folders in place of /var/lib/rinnovo and /etc/nolvo. An update waits until a run made it: 10,
// then 0; the update's answers come from its file, which is checked before anything is touched.
#include "Installation.h"
#include "RunChecks.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The words of the unit's ExecStart line.
std::vector<std::string> ExecStartOf(const std::string& unitFile) {
    std::ifstream unit(unitFile);
    std::string line;
    while (std::getline(unit, line)) {
        if (line.rfind("ExecStart=", 0) != 0)
            continue;
        std::istringstream words(line.substr(10));
        std::vector<std::string> command;
        for (std::string word; words >> word;)
            command.push_back(word);
        return command;
    }
    ADD_FAILURE() << "no ExecStart in " << unitFile;
    return {};
}

// The unit's command with the paths of its files replaced, and without the program.
std::vector<std::string> Arguments(const std::string& unitFile, const std::string& from,
                                   const std::string& to) {
    std::vector<std::string> command = ExecStartOf(unitFile);
    EXPECT_GE(command.size(), 2u);
    if (command.empty())
        return {};
    EXPECT_EQ(std::filesystem::path(command[0]).filename(), "NolvoUpdate.EXE");
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    int replaced = 0;
    for (std::string& argument : arguments) {
        size_t at = argument.find(from);
        if (at != std::string::npos) {
            argument.replace(at, from.size(), to);
            ++replaced;
        }
    }
    EXPECT_EQ(replaced, 1) << from << " in " << unitFile;
    return arguments;
}

} // namespace

TEST(ScheduledCheck, TheCheckSaysAnUpdateWaitsUntilTheScheduledUpdateMadeIt) {
    Installation installation;
    for (const char* folder : {"state", "etc"}) {
        std::filesystem::create_directories(installation.dir.File(folder));
        std::filesystem::permissions(installation.dir.File(folder), std::filesystem::perms(0755));
    }
    const std::string pending = installation.dir.File("state/pending.json");
    const std::string answers = installation.dir.File("etc/rinnovo-update.conf");
    const std::vector<std::string> check =
        Arguments(CHECK_SERVICE_UNIT, "/var/lib/rinnovo/pending.json", pending);
    const std::vector<std::string> update =
        Arguments(UPDATE_SERVICE_UNIT, "/etc/nolvo/rinnovo-update.conf", answers);
    auto outcome = [&] { return nlohmann::json::parse(ReadFile(pending)).value("outcome", ""); };

    EXPECT_EQ(Installation::Wait(installation.Start(check)), 10) << installation.Terminal();
    EXPECT_EQ(outcome(), "update") << ReadFile(pending);
    EXPECT_FALSE(std::filesystem::exists(installation.Program("Rinnovo-report.json"))) << "a check is no run";

    // Answers with a mistake, or in a file others may change: the update does not start.
    for (const auto& [text, mode] :
         {std::pair<std::string, unsigned>{"--backup-confirmd\n", 0644}, {"--backup-confirmed\n", 0666}}) {
        std::filesystem::remove(answers);
        installation.dir.Write("etc/rinnovo-update.conf", text, mode);
        EXPECT_EQ(Installation::Wait(installation.Start(update)), 2) << installation.Terminal();
        EXPECT_FALSE(std::filesystem::exists(installation.Program("NolvoUpdate.lock")));
        EXPECT_FALSE(std::filesystem::exists(installation.Program("Rinnovo-report.json")));
    }
    EXPECT_NE(installation.Terminal().find("Opzione sconosciuta: --backup-confirmd"), std::string::npos)
        << installation.Terminal();
    EXPECT_NE(installation.Terminal().find("può essere modificato da altri utenti"), std::string::npos);

    std::filesystem::remove(answers);
    installation.dir.Write("etc/rinnovo-update.conf", "# after the backup\n--backup-confirmed\n", 0644);
    ASSERT_EQ(Installation::Wait(installation.Start(update)), 0) << installation.Terminal();
    ExpectACompleteUpdate(installation);

    EXPECT_EQ(Installation::Wait(installation.Start(check)), 0)
        << installation.Terminal() << ReadFile(pending);
    EXPECT_EQ(outcome(), "none") << ReadFile(pending);
}
