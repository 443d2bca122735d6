/*
 * Checks the copying of aliases from a legacy configuration into the alias file of the suite.
 * MigrateLegacyAlias asks a LegacyAliasSource for the stored lines, turns them into five keys and
 * saves them in the section of the alias, in the file that the alias folders lead to. It answers
 * true when the alias was copied or is temporary, false when the source does not know it, and
 * raises on failure, leaving the file as it was. MigrateConfiguredAliases does this for a whole
 * list and then for the common data.
 */
#include "database/LegacyAliasMigration.h"
#include "common/RinnovoError.h"
#include "database/IniDocument.h"
#include "database/UnreadableFile.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

// The stored aliases of a legacy configuration, as the engine would hand them over; it records
// which aliases it was asked for and can fail like an engine that is not working.
class StoredLegacyAliases : public LegacyAliasSource {
public:
    // The request is recorded before the failure is raised, so "asked" also lists an alias whose
    // lookup failed. An unknown alias gives nullopt, which differs from a stored alias without
    // lines.
    std::optional<NameValueList> FindStoredAlias(const std::string& alias) override {
        asked.push_back(alias);
        if (alias == failingAlias)
            throw RinnovoError("Configurazione del motore database non leggibile");
        auto found = stored.find(alias);
        if (found == stored.end())
            return std::nullopt;
        return NameValueList(found->second);
    }

    std::map<std::string, std::vector<std::string>> stored;
    std::string failingAlias;
    std::vector<std::string> asked;
};

// Both folders exist but are empty, so a new alias file lands in "etc/" unless a test puts one
// into "Velmar/" first.
struct MigrationFixture : ::testing::Test {
    MigrationFixture() {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("etc"));
    }

    // Reads the file back from disk, so it sees what was saved. "<absent>" tells a key that is
    // missing from one written with an empty value.
    std::string WrittenValue(const std::string& file, const std::string& alias, const std::string& key) {
        IniDocument ini;
        EXPECT_TRUE(ini.Load(dir.File(file))) << file;
        return ini.Value(alias, key).value_or("<absent>");
    }

    TempDir dir;
    AliasFolders folders{dir.File("Velmar/"), dir.File("etc/")};
    StoredLegacyAliases legacy;
};

TEST_F(MigrationFixture, CopiesTheStoredAliasIntoItsSection) {
    dir.Write("Velmar/VelmarAliases.ini", "; alias della suite\r\n"
                                          "[DITTA]\r\n"
                                          "Type=STANDARD\r\n"
                                          "Database=winsrv:C:\\dati\\ditta.fdb\r\n"
                                          "SERVER NAME=old:/old.fdb\r\n"
                                          "\r\n"
                                          "[ALTRA]\r\n"
                                          "Database=/data/altra.fdb\r\n");
    // The server has a "/" with no port behind it; splitting and joining the string drops the
    // slash, giving "winsrv:C:\\dati\\ditta.fdb". The blanks around 32 go too.
    legacy.stored["DITTA"] = {"SERVER NAME=winsrv/:C:\\dati\\ditta.fdb",
                              "USER NAME=SYSDBA",
                              "PASSWORD=masterkey",
                              "BLOB SIZE= 32 ",
                              "BLOBS TO CACHE=64",
                              "SQLDIALECT=3"};
    EXPECT_TRUE(MigrateLegacyAlias(folders, legacy, "DITTA"));
    // Only the five keys are copied, the legacy password least of all; the rest stays.
    EXPECT_EQ(dir.Read("Velmar/VelmarAliases.ini"), "; alias della suite\r\n"
                                                    "[DITTA]\r\n"
                                                    "Type=INTRBASE\r\n"
                                                    "Database=winsrv:C:\\dati\\ditta.fdb\r\n"
                                                    "SERVER NAME=winsrv:C:\\dati\\ditta.fdb\r\n"
                                                    "BLOB SIZE=32\r\n"
                                                    "BLOBS TO CACHE=64\r\n"
                                                    "SQLDIALECT=3\r\n"
                                                    "\r\n"
                                                    "[ALTRA]\r\n"
                                                    "Database=/data/altra.fdb\r\n");
    // The program folder already had the file, so it is changed there and no second one appears in
    // the fallback folder.
    EXPECT_FALSE(std::filesystem::exists(dir.File("etc/VelmarAliases.ini")));
}

TEST_F(MigrationFixture, NumbersFallBackToTheirDefaults) {
    struct Case {
        std::vector<std::string> legacyLines;
        const char* blobSize;
        const char* blobsToCache;
        const char* dialect;
    };
    // A number counts only if the whole trimmed text is one: "12x" and the doubly signed "+-3"
    // give the default, and so does 99999999999, which is beyond 32 bits. A single sign is fine,
    // so "+3" is written as 3, and -1 and 0 are kept as they are.
    const Case cases[] = {
        {{}, "1024", "1024", "1"},
        {{"BLOB SIZE=abc", "BLOBS TO CACHE=12x", "SQLDIALECT=tre"}, "1024", "1024", "1"},
        {{"BLOB SIZE=99999999999", "BLOBS TO CACHE=", "SQLDIALECT=+3"}, "1024", "1024", "3"},
        {{"BLOB SIZE=-1", "BLOBS TO CACHE=0", "SQLDIALECT=1"}, "-1", "0", "1"},
        {{"BLOB SIZE=+-3", "BLOBS TO CACHE= 7 ", "SQLDIALECT=3"}, "1024", "7", "3"},
    };
    // The cases write to the same section one after the other, so a default must also replace an
    // earlier number: the -1 of the fourth case becomes 1024 in the fifth.
    for (const Case& c : cases) {
        legacy.stored["DITTA"] = c.legacyLines;
        ASSERT_TRUE(MigrateLegacyAlias(folders, legacy, "DITTA"));
        EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "DITTA", "BLOB SIZE"), c.blobSize);
        EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "DITTA", "BLOBS TO CACHE"), c.blobsToCache);
        EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "DITTA", "SQLDIALECT"), c.dialect);
        // Without a stored server the key is still written, with an empty value.
        EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "DITTA", "SERVER NAME"), "");
    }
}

TEST_F(MigrationFixture, NewFileGoesToTheFallbackFolder) {
    legacy.stored["DITTA"] = {"SERVER NAME=srv01/3051:/data/ditta.fdb"};
    ASSERT_TRUE(MigrateLegacyAlias(folders, legacy, "DITTA"));
    EXPECT_EQ(dir.Read("etc/VelmarAliases.ini"), "[DITTA]\r\n"
                                                 "Type=INTRBASE\r\n"
                                                 "SERVER NAME=srv01/3051:/data/ditta.fdb\r\n"
                                                 "BLOB SIZE=1024\r\n"
                                                 "BLOBS TO CACHE=1024\r\n"
                                                 "SQLDIALECT=1\r\n");
    struct stat info {};
    ASSERT_EQ(stat(dir.File("etc/VelmarAliases.ini").c_str(), &info), 0);
    // The mask leaves only the permission bits: the owner may write the new file and everyone may
    // read it.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(MigrationFixture, TemporaryAndUnknownAliasesWriteNothing) {
    legacy.stored["$TMP"] = {"SERVER NAME=srv:/tmp.fdb"};
    // True here means that nothing is left to do, not that something was copied.
    EXPECT_TRUE(MigrateLegacyAlias(folders, legacy, "$TMP"));
    EXPECT_TRUE(legacy.asked.empty()) << "a temporary alias is not looked for";

    EXPECT_FALSE(MigrateLegacyAlias(folders, legacy, "IGNOTO"));
    NoLegacyAliases none;
    EXPECT_FALSE(MigrateLegacyAlias(folders, none, "NOLVOCOMMONDATA"));
    // Not even an empty alias file may be left behind, since a file that exists changes which
    // folder is chosen.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("etc")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("Velmar")));
}

TEST_F(MigrationFixture, FailuresLeaveTheAliasFileAsItWas) {
    const std::string original = "[DITTA]\r\nSERVER NAME=srv:/keep.fdb\r\n";
    dir.Write("Velmar/VelmarAliases.ini", original);
    legacy.stored["DITTA"] = {"SERVER NAME=srv:/new.fdb"};
    legacy.failingAlias = "DITTA";
    EXPECT_THROW(static_cast<void>(MigrateLegacyAlias(folders, legacy, "DITTA")), RinnovoError);
    EXPECT_EQ(dir.Read("Velmar/VelmarAliases.ini"), original);

    // A legacy value cannot add lines of its own to the file.
    legacy.failingAlias.clear();
    legacy.stored["DITTA"] = {"SERVER NAME=srv:/a.fdb\r\n[ALTRA]\r\nDatabase=/other.fdb"};
    EXPECT_THROW(static_cast<void>(MigrateLegacyAlias(folders, legacy, "DITTA")), RinnovoError);
    EXPECT_EQ(dir.Read("Velmar/VelmarAliases.ini"), original);

    // An alias file that exists but cannot be read is never replaced by one holding only this alias.
    legacy.stored["DITTA"] = {"SERVER NAME=srv:/new.fdb"};
    // The readable file has to go first, so that the unreadable one can take its place in the
    // program folder.
    std::filesystem::remove(dir.File("Velmar/VelmarAliases.ini"));
    MakeUnreadableFile(dir.File("Velmar/VelmarAliases.ini"));
    EXPECT_THROW(static_cast<void>(MigrateLegacyAlias(folders, legacy, "DITTA")), RinnovoError);
    // Still a socket, so the save did not put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_socket(dir.File("Velmar/VelmarAliases.ini")));

    // A file that cannot be written is a failure, not a copied alias.
    AliasFolders nowhere{dir.File("none/"), dir.File("no/such/folder/")};
    // Neither folder exists, so the path falls back to the second one, where saving fails.
    EXPECT_THROW(static_cast<void>(MigrateLegacyAlias(nowhere, legacy, "DITTA")), RinnovoError);
}

TEST_F(MigrationFixture, StartUpGoesFromTheLastConfiguredAliasToTheFirstThenCommonData) {
    legacy.stored["NOLVOCOMMONDATA"] = {"SERVER NAME=srv01:/data/common.fdb", "SQLDIALECT=3"};
    legacy.stored["ALFA"] = {"SERVER NAME=srv01:/data/alfa.fdb"};
    // The list is separated by commas, and a name containing a blank stands in quotes. "$TMP" is
    // passed over without asking the source, and the aliases it does not know, "GAMMA DELTA" and
    // BETA, do not stop the ones that follow.
    MigrateConfiguredAliases(folders, legacy, "ALFA,$TMP,\"GAMMA DELTA\",BETA");
    EXPECT_EQ(legacy.asked, (std::vector<std::string>{"BETA", "GAMMA DELTA", "ALFA", "NOLVOCOMMONDATA"}));
    EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "ALFA", "SERVER NAME"), "srv01:/data/alfa.fdb");
    EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "NOLVOCOMMONDATA", "SQLDIALECT"), "3");
    // An alias that was not found gets no section at all.
    EXPECT_EQ(WrittenValue("etc/VelmarAliases.ini", "BETA", "Type"), "<absent>");
}

} // namespace
