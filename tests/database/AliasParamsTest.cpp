/*
 * Checks how the section of an alias becomes connection parameters, and what happens when its file
 * is missing or unreadable. ReadAliasParams writes the database and the dialect into the
 * parameters it is given and returns the server, port and path split out of the connection string;
 * ApplyAliasToConnection is held to the same rules on a connection. A missing file quietly gives
 * found = false, while an unreadable one is shown in the view and then raised. In both cases the
 * parameters stay as they were.
 */
#include "database/AliasParams.h"
#include "common/RinnovoError.h"
#include "database/UnreadableFile.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The values in "before" differ from those in the alias files, apart from the dialect, so a test
// can tell a parameter that was replaced from one that carried over.
struct AliasParamsFixture : ::testing::Test {
    AliasParamsFixture() {
        before.database = "prev-srv:/prev.fdb";
        before.userName = "SYSDBA";
        before.password = "s3gr3t0";
        before.serverCharSet = "WIN1252";
        before.sqlDialect = "3";
    }

    TempDir dir;
    AliasFolders folders{dir.File("Velmar/"), dir.File("etc/")};
    ScriptedView view;
    ConnectionParams before;
};

TEST_F(AliasParamsFixture, ReadsConnectionStringAndDialect) {
    // "Database" wins over "SERVER NAME" when both have a value, as in FULL. An empty "Database"
    // counts as none, so LEGACY takes its string from "SERVER NAME". A missing or empty dialect
    // reads as "1".
    dir.Write("etc/VelmarAliases.ini", "[FULL]\r\n"
                                       "Database=srv01/3051:/data/full.fdb\r\n"
                                       "SERVER NAME=ignored:/x.fdb\r\n"
                                       "SQLDIALECT=3\r\n"
                                       "[LEGACY]\r\n"
                                       "Database=\r\n"
                                       "SERVER NAME=winsrv:C:\\dati\\ditta.fdb\r\n"
                                       "[NODIALECT]\r\n"
                                       "Database=/data/local.fdb\r\n"
                                       "SQLDIALECT=\r\n"
                                       "[QUOTED]\r\n"
                                       "Database=\"srv02:/data/quoted.fdb\"\r\n"
                                       "SQLDIALECT=\"3\"\r\n"
                                       "[BARE]\r\n"
                                       "SQLDIALECT=3\r\n");
    struct Case {
        const char* alias;
        const char* database;
        const char* dialect;
        const char* server;
        const char* port;
        const char* path;
    };
    const Case cases[] = {
        {"FULL", "srv01/3051:/data/full.fdb", "3", "srv01", "3051", "/data/full.fdb"},
        {"legacy", "winsrv:C:\\dati\\ditta.fdb", "1", "winsrv", "", "C:\\dati\\ditta.fdb"},
        {"NODIALECT", "/data/local.fdb", "1", "", "", "/data/local.fdb"},
        {"QUOTED", "srv02:/data/quoted.fdb", "3", "srv02", "", "/data/quoted.fdb"},
        // No connection string: the database is named after the alias, in dialect 1 whatever
        // the section says.
        {"BARE", "BARE", "1", "", "", ""},
        {"ABSENT", "ABSENT", "1", "", "", ""},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy whose dialect is "3", so an expected "1" shows that
        // the default is really written and not just left over.
        ConnectionParams params = before;
        AliasLookup lookup = ReadAliasParams(folders, view, params, c.alias);
        EXPECT_TRUE(lookup.found) << c.alias;
        EXPECT_EQ(params.database, c.database) << c.alias;
        EXPECT_EQ(params.sqlDialect, c.dialect) << c.alias;
        EXPECT_EQ(lookup.server, c.server) << c.alias;
        EXPECT_EQ(lookup.port, c.port) << c.alias;
        EXPECT_EQ(lookup.path, c.path) << c.alias;
        EXPECT_EQ(params.userName, before.userName) << c.alias;
        EXPECT_EQ(params.password, before.password) << c.alias;
        EXPECT_EQ(params.serverCharSet, before.serverCharSet) << c.alias << ": carries over";
    }
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(AliasParamsFixture, TemporaryAliasesComeFromTheirOwnFile) {
    // Both files hold both sections with different databases, so the value read tells which file
    // was opened.
    dir.Write("etc/VelmarAliases.ini", "[$T1]\r\nDatabase=ordinary.fdb\r\n[D1]\r\nDatabase=ordinary.fdb\r\n");
    dir.Write("Velmar/VelmarTmpAliases.ini",
              "[$T1]\r\nDatabase=temporary.fdb\r\n[D1]\r\nDatabase=temporary.fdb\r\n");
    ConnectionParams params = before;
    ReadAliasParams(folders, view, params, "$T1");
    EXPECT_EQ(params.database, "temporary.fdb");
    ReadAliasParams(folders, view, params, "D1");
    EXPECT_EQ(params.database, "ordinary.fdb");
}

TEST_F(AliasParamsFixture, MissingFileLeavesTheParametersAlone) {
    ConnectionParams params = before;
    AliasLookup lookup = ReadAliasParams(folders, view, params, "DITTA");
    EXPECT_FALSE(lookup.found);
    // The joined text is empty only if all three parts are.
    EXPECT_EQ(lookup.server + lookup.port + lookup.path, "");
    EXPECT_EQ(params.database, before.database);
    EXPECT_EQ(params.sqlDialect, before.sqlDialect);

    lookup = ApplyAliasToConnection(folders, view, params, "DITTA");
    EXPECT_FALSE(lookup.found);
    EXPECT_EQ(params.ParameterLines(), before.ParameterLines());
    EXPECT_TRUE(view.errors.empty()) << "a missing file is no error";
}

TEST_F(AliasParamsFixture, UnreadableFileIsShownAndRaised) {
    // The folder has to exist before the unreadable file can be put into it; the fixture does not
    // create it.
    std::filesystem::create_directories(dir.File("Velmar"));
    MakeUnreadableFile(dir.File("Velmar/VelmarAliases.ini"));
    // Both functions have the same signature, so one loop covers them. The errors are cleared in
    // each round so that the count of one below belongs to that call alone.
    for (auto read : {&ReadAliasParams, &ApplyAliasToConnection}) {
        view.errors.clear();
        ConnectionParams params = before;
        EXPECT_THROW(read(folders, view, params, "DITTA"), RinnovoError);
        ASSERT_EQ(view.errors.size(), 1u);
        EXPECT_EQ(view.errors[0], "Error reading params for alias \"DITTA\" from file \"" +
                                      dir.File("Velmar/VelmarAliases.ini") + "\"");
        EXPECT_EQ(params.ParameterLines(), before.ParameterLines());
    }
}

TEST_F(AliasParamsFixture, ApplyReplacesOnlyWhatTheAliasSets) {
    dir.Write("Velmar/VelmarAliases.ini", "[DITTA]\r\nSERVER NAME=srv01:/data/ditta.fdb\r\nSQLDIALECT=3\r\n");
    ConnectionParams connection = before;
    // The dialect starts at "1" here because "before" already holds the "3" that the alias sets,
    // and the change would not show.
    connection.sqlDialect = "1";
    AliasLookup lookup = ApplyAliasToConnection(folders, view, connection, "DITTA");
    EXPECT_TRUE(lookup.found);
    EXPECT_EQ(lookup.server, "srv01");
    EXPECT_EQ(connection.database, "srv01:/data/ditta.fdb");
    EXPECT_EQ(connection.sqlDialect, "3");
    EXPECT_EQ(connection.serverCharSet, before.serverCharSet);
    EXPECT_EQ(connection.password, before.password);
}

} // namespace
