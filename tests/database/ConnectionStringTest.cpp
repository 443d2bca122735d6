/*
 * Checks the splitting of a database connection string into server, port and path, and the joining
 * of the parts. The first colon ends the server part, unless it is the second character, where it
 * marks a drive letter; the first "/" before that colon starts the port. With no such colon the
 * whole text is the path.
 */
#include "database/ConnectionString.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* text;
    const char* server;
    const char* port;
    const char* path;
};

TEST(ConnectionString, SplitsServerPortAndPath) {
    const SplitCase cases[] = {
        {"C:\\dati\\ditta.fdb", "", "", "C:\\dati\\ditta.fdb"}, // drive letter
        {"srv01:C:\\dati\\ditta.fdb", "srv01", "", "C:\\dati\\ditta.fdb"},
        {"srv01/3051:/data/ditta.fdb", "srv01", "3051", "/data/ditta.fdb"},
        {":/data/ditta.fdb", "", "", "/data/ditta.fdb"},    // position 1 is no drive letter
        {"s:/data/ditta.fdb", "", "", "s:/data/ditta.fdb"}, // a one-letter server reads as a drive
        {"/data/ditta.fdb", "", "", "/data/ditta.fdb"},
        {"", "", "", ""},
        {"srv01:", "srv01", "", ""},
        {"srv01/:x.fdb", "srv01", "", "x.fdb"},
        {"srv01/3051/x:y.fdb", "srv01", "3051/x", "y.fdb"}, // only the first "/" starts the port
        {"127.0.0.1/3051:/abs/a:b.fdb", "127.0.0.1", "3051", "/abs/a:b.fdb"},
    };
    for (const SplitCase& c : cases) {
        ConnectionStringParts parts = SplitConnectionString(c.text);
        EXPECT_EQ(parts.server, c.server) << c.text;
        EXPECT_EQ(parts.port, c.port) << c.text;
        EXPECT_EQ(parts.path, c.path) << c.text;
    }
}

// A port means nothing without a server and is dropped, while a server keeps its colon even before
// an empty path.
TEST(ConnectionString, JoinsAndDropsThePortWithoutServer) {
    EXPECT_EQ(JoinConnectionString("", "3051", "x.fdb"), "x.fdb");
    EXPECT_EQ(JoinConnectionString("srv", "", "x.fdb"), "srv:x.fdb");
    EXPECT_EQ(JoinConnectionString("srv", "3051", "/data/x.fdb"), "srv/3051:/data/x.fdb");
    EXPECT_EQ(JoinConnectionString("srv", "", ""), "srv:");
}

TEST(ConnectionString, NetworkStringsSurviveSplitAndJoin) {
    // The last two strings name no server, so joining must give back the path alone, without a
    // leading colon.
    for (const char* text : {"server:C:\\dati\\x.fdb", "srv01/3051:/data/ditta.fdb",
                             "10.0.0.5/gds_db:D:\\a.fdb", "C:\\Velmar\\DATI.FDB", "/srv/firebird/dati.fdb"}) {
        ConnectionStringParts parts = SplitConnectionString(text);
        EXPECT_EQ(JoinConnectionString(parts.server, parts.port, parts.path), text);
    }
}

} // namespace
