// Links planted at every name root writes in the program folder and beside the settings stores,
// each to a file standing for one of root's (/etc/shadow): a whole unattended update replaces
// each link by a regular file of its own, or removes it, and leaves every target as it was,
// bytes, owner and mode.
#include "Installation.h"
#include "RunChecks.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRootText[] = "root:secret:19000::::::\n";

struct PlantedLink {
    std::string name;   // below the installation's folder
    std::string target; // below the installation's folder; a file of root's, or nothing
    bool targetExists = true;
    bool staysAfterTheRun = true; // the run leaves a file of that name (some go at its end)
};

struct Entry {
    bool exists = false;
    struct stat info {};
};

Entry EntryAt(const std::string& path) {
    Entry entry;
    entry.exists = lstat(path.c_str(), &entry.info) == 0;
    return entry;
}

} // namespace

TEST(PlantedLinks, AWholeUpdateReplacesEveryLinkWhereRootWritesAndLeavesItsTargetAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of root's group";
    Installation installation;
    std::vector<PlantedLink> links = {
        {"Velmar/~NolvoUpdate.EXE", "root-files/mirror"},
        {"Velmar/Rinnovo.log", "root-files/log"},
        {"Velmar/Rinnovo-report.json", "root-files/report"},
        {"Velmar/AB-12.lst", "root-files/lst"},
        {"Velmar/Aggiornamenti.html", "root-files/history"},
        {"Velmar/Rinnovo-services.txt", "root-files/services", true, false},
        {"Velmar/NolvoUpdate.lock", "root-files/suite-lock", true, false},
        {"registry/system.reg.lock", "root-files/created-by-root", false, false},
        {"Velmar/VELMAR.EXE", "root-files/program"},
    };
    const TempDir& dir = installation.dir;
    for (const PlantedLink& link : links) {
        if (link.targetExists) {
            dir.Write(link.target, kRootText, 0640);
            ASSERT_EQ(chown(dir.File(link.target).c_str(), 0, 42), 0);
        }
        std::filesystem::remove(dir.File(link.name));
        std::filesystem::create_symlink(dir.File(link.target), dir.File(link.name));
    }
    std::map<std::string, Entry> before;
    for (const PlantedLink& link : links)
        before[link.target] = EntryAt(dir.File(link.target));

    int code = Installation::Wait(installation.Start({"--console", "--backup-confirmed"}));

    EXPECT_EQ(code, 0) << installation.Terminal();
    ExpectACompleteUpdate(installation);
    for (const PlantedLink& link : links) {
        SCOPED_TRACE(link.name);
        Entry target = EntryAt(dir.File(link.target));
        const Entry& was = before[link.target];
        ASSERT_EQ(target.exists, was.exists) << "root was made to create " << link.target;
        if (was.exists) {
            EXPECT_EQ(ReadFile(dir.File(link.target)), kRootText);
            EXPECT_EQ(target.info.st_mode, was.info.st_mode);
            EXPECT_EQ(target.info.st_uid, was.info.st_uid);
            EXPECT_EQ(target.info.st_gid, was.info.st_gid);
            EXPECT_EQ(target.info.st_nlink, 1u);
        }
        Entry now = EntryAt(dir.File(link.name));
        EXPECT_EQ(now.exists, link.staysAfterTheRun);
        if (now.exists) {
            EXPECT_TRUE(S_ISREG(now.info.st_mode)) << "a link is left";
            EXPECT_EQ(now.info.st_uid, 0u);
            EXPECT_EQ(now.info.st_gid, 0u);
            EXPECT_EQ(now.info.st_mode & 022, 0u) << "no one else may write it";
        }
    }
    // The program file takes the mode of a new program file, not the link target's 0640.
    struct stat program, served;
    ASSERT_EQ(lstat(installation.Program("VELMAR.EXE").c_str(), &program), 0);
    ASSERT_EQ(stat(installation.Served("VELMAR.EXE").c_str(), &served), 0);
    EXPECT_EQ(program.st_mode & 07777, served.st_mode & 0755);
}

// A run whose script fails writes the errors log: planted as a link, it is replaced too.
TEST(PlantedLinks, TheErrorsLogOfAFailingRunIsAFileOfItsOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of root's group";
    DatabaseLevels levels;
    levels.alfa = 3;
    Installation installation(levels);
    std::ofstream(installation.Served("SQL/000003.SQL"), std::ios::binary)
        << "DELETE FROM TABELLA_CHE_NON_ESISTE\r\n";
    const TempDir& dir = installation.dir;
    dir.Write("root-files/errors", kRootText, 0640);
    ASSERT_EQ(chown(dir.File("root-files/errors").c_str(), 0, 42), 0);
    std::filesystem::create_symlink(dir.File("root-files/errors"), installation.Program("RinnovoErrors.log"));

    EXPECT_EQ(Installation::Wait(installation.Start({"--console", "--backup-confirmed"})), 1)
        << installation.Terminal();
    EXPECT_FALSE(std::filesystem::is_symlink(installation.Program("RinnovoErrors.log")));
    EXPECT_NE(ReadFile(installation.Program("RinnovoErrors.log"))
                  .find("Error executing file 000003 in alias SERVER"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("root-files/errors")), kRootText);
    struct stat target;
    ASSERT_EQ(lstat(dir.File("root-files/errors").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    EXPECT_EQ(target.st_gid, 42u);
}
