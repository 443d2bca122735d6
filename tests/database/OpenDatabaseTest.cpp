/*
 * Opens databases by alias and checks which path, character set and connection come out.
 * OpenDatabase works on the fixture's shared connection dbVelmar, so the tests read the outcome
 * there and in the view, which collects the log lines and the messages. An alias has to be in the
 * alias file before it is opened, unless its absence is the point. ServerOpenTest adds a Firebird
 * server for the cases that need a password check or a host in the path.
 */
#include "database/DatabaseFixture.h"
#include "fixtures/FixtureDatabase.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

#include <clocale>

namespace {

struct OpenDatabaseTest : DatabaseFixture {
    // The lines that Reconnections counts begin with "DEBUG:", so debug mode is on before a test
    // opens its first database.
    OpenDatabaseTest() { state.DebugMode = true; }
    // The lines pile up during a test, so the count is a running total and not the number for the
    // last open.
    size_t Reconnections() const {
        return static_cast<size_t>(
            std::count_if(view.resultLines.begin(), view.resultLines.end(), [](const std::string& line) {
                return line.find("DEBUG: Charset corretto, riconnesso al db") != std::string::npos;
            }));
    }
};

// Finds the first line holding the text at any position, not just at its beginning. An empty
// result means that no line matched, which is why the caller compares with "".
std::string LogLine(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.find(start) != std::string::npos)
            return line;
    return {};
}

} // namespace

TEST_F(OpenDatabaseTest, EachDatabaseIsReopenedOnceWithItsOwnCharacterSet) {
    TestDatabase win1252({.charSet = "WIN1252"});
    TestDatabase utf8({.charSet = "UTF8"});
    TestDatabase none;
    WriteAliases({{"DITTA", win1252.Path()}, {"ALTRA", utf8.Path()}, {"VUOTA", none.Path()}});
    struct Step {
        const char* alias;
        const char* charSet;
        size_t reconnections;
    };
    // The expected totals run 1, 1, 2, 3, 3: the first open of an alias adds one reconnection, and
    // opening it again adds none because its character set is already known.
    for (const Step& step : {Step{"DITTA", "WIN1252", 1}, Step{"DITTA", "WIN1252", 1},
                             Step{"ALTRA", "UTF8", 2}, Step{"VUOTA", "NONE", 3}, Step{"VUOTA", "NONE", 3}}) {
        ASSERT_TRUE(OpenDatabase(Database(), step.alias)) << step.alias;
        EXPECT_TRUE(dbVelmar.IsOpen());
        EXPECT_EQ(dbVelmar.Params().serverCharSet, step.charSet) << step.alias;
        EXPECT_EQ(dbVelmar.Current().CharSet(), step.charSet) << "the attachment itself uses it";
        EXPECT_EQ(Reconnections(), step.reconnections) << step.alias;
    }
    // Firebird 3 names a database without a default character set NONE.
    EXPECT_NE(
        LogLine(view.resultLines, "Charset connessione (\"UTF8\") diverso da charset del server (\"NONE\")"),
        "");
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(OpenDatabaseTest, AnAliasWithoutItsFileNeverOpensThePreviousDatabase) {
    TestDatabase database;
    WriteAliases({{"DITTA", database.Path()}});
    // DITTA is left open on purpose: an open that failed but kept the old connection would be
    // caught by the IsOpen check below.
    ASSERT_TRUE(OpenDatabase(Database(), "DITTA"));
    // "$..." aliases live in VelmarTmpAliases.ini, which does not exist here.
    std::filesystem::current_path(state.ProgramFolder);
    EXPECT_FALSE(OpenDatabase(Database(), "$PROVA"));
    EXPECT_FALSE(dbVelmar.IsOpen());
    ASSERT_EQ(view.messages.size(), 1u);
    // With no entry to read, the alias name itself was tried as the database, and the message
    // shows it among the parameters.
    EXPECT_NE(view.messages[0].find("\r\nDatabase=$PROVA\r\n"), std::string::npos) << view.messages[0];
}

TEST_F(OpenDatabaseTest, AnAliasWithoutConnectionStringOpensTheDatabaseNamedLikeIt) {
    TestDatabase database;
    // The copy is called just PROVA because the alias name is used unchanged as a relative path,
    // so the current folder set below decides whether it is found. ProgramFolder is joined without
    // a separator and has to end in one.
    std::filesystem::copy_file(database.Path(), state.ProgramFolder + "PROVA");
    dir.Write("Velmar/VelmarAliases.ini", "[PROVA]\r\n");
    std::filesystem::current_path(state.ProgramFolder);
    ASSERT_TRUE(OpenDatabase(Database(), "PROVA")) << (view.messages.empty() ? "" : view.messages[0]);
    EXPECT_EQ(dbVelmar.Params().database, "PROVA");
    EXPECT_EQ(dbVelmar.Current().Dialect(), 1);
}

// The alias file is Windows-1252 ("à" is 0xE0) and the program runs in the locale it was started
// in: the console never sets one, so it runs in "C", as this test does.
TEST_F(OpenDatabaseTest, AnAccentedPathOpensWhateverTheLocale) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    // The literal's "à" is two bytes of UTF-8, while the alias file below holds the single byte
    // 0xE0. The open can succeed only if the path is converted from one to the other.
    std::filesystem::create_directories(dir.File("dati/Società"));
    const std::string path = dir.File("dati/Società/ditta.fdb");
    // Level 7 serves as a marker: reading it back in the loop proves that this very database was
    // opened.
    BuildTestDatabase(path, "SYSDBA", "", {.notesLevel = 7});
    dir.Write("Velmar/VelmarAliases.ini",
              "[DITTA]\r\nDatabase=" + dir.File("dati/Societ\xE0/ditta.fdb") + "\r\n");
    // The list returns to "C", so going back from a UTF-8 locale is covered too.
    for (const char* locale : {"C", "C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
        EXPECT_TRUE(OpenDatabase(Database(), "DITTA")) << (view.messages.empty() ? "" : view.messages.back());
        EXPECT_EQ(
            QueryText(dbVelmar.Current(), "SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'TXT'"),
            "7");
    }
    // The locale belongs to the whole process, so later tests would inherit whatever is left here.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file's name on disk is the path's UTF-8";
}

// A server checks passwords and serves the override; the embedded engine does neither.
struct ServerOpenTest : OpenDatabaseTest {
    // Members are built before this body runs, so the server can be used here although it is
    // declared further down.
    ServerOpenTest() {
        BuildTestDatabase(server.Prefix() + dir.File("ditta.fdb"), "SYSDBA", server.Password(),
                          {.charSet = "UTF8"});
        wizardState.Deploy.DatabaseUser = "SYSDBA";
    }
    FirebirdServer server;
};

TEST_F(ServerOpenTest, AWrongPasswordShowsTheErrorAndTheParametersWithoutThePassword) {
    WriteAliases({{"DITTA", server.Prefix() + dir.File("ditta.fdb")}});
    // The wrong password carries a prefix of its own, so one search for "Segreta" in the message
    // and the log shows whether it leaked.
    wizardState.Deploy.DatabasePassword = "Segreta-" + server.Password();
    EXPECT_FALSE(OpenDatabase(Database(), "DITTA"));
    EXPECT_FALSE(dbVelmar.IsOpen());
    ASSERT_EQ(view.messages.size(), 1u);
    const std::string& message = view.messages[0];
    EXPECT_NE(message.find("password"), std::string::npos) << "the server's own error: " << message;
    EXPECT_NE(
        message.find("\r\nDatabase=" + server.Prefix() + dir.File("ditta.fdb") + "\r\nUser_Name=SYSDBA\r\n"),
        std::string::npos)
        << message;
    EXPECT_NE(message.find("\r\nPassword=********"), std::string::npos);
    EXPECT_EQ(message.find("Segreta"), std::string::npos);
    for (const std::string& line : view.resultLines)
        EXPECT_EQ(line.find("Segreta"), std::string::npos) << line;

    // The same alias opens with the right password, so the refusal above was due to the password
    // alone.
    wizardState.Deploy.DatabasePassword = server.Password();
    EXPECT_TRUE(OpenDatabase(Database(), "DITTA"));
}

TEST_F(ServerOpenTest, TheServerOverrideReplacesTheServerAndKeepsPortAndPath) {
    wizardState.Deploy.DatabasePassword = server.Password();
    const std::string port = std::to_string(server.Port());
    WriteAliases({{"CENTRALE", "altrove/" + port + ":" + dir.File("ditta.fdb")}, {"NOLVOCOMMONDATA", ""}});
    // The override replaces only "altrove": the port after the slash and the path after the colon
    // stay as the alias has them.
    ASSERT_TRUE(OpenDatabase(Database(), "CENTRALE", "127.0.0.1"));
    EXPECT_EQ(dbVelmar.Params().database, "127.0.0.1/" + port + ":" + dir.File("ditta.fdb"));

    // Without a path in the alias's string the alias name is the path, without port the default.
    dir.Write("Velmar/VelmarAliases.ini", "[NOLVOCOMMONDATA]\r\nDatabase=altrove:\r\n");
    EXPECT_FALSE(OpenDatabase(Database(), "NOLVOCOMMONDATA", "127.0.0.1"));
    // The parameters are filled in before the connection is tried, so they can be read although
    // the open failed. "altrove:" has neither port nor path, hence no "/port" and the alias name
    // after the colon.
    EXPECT_EQ(dbVelmar.Params().database, "127.0.0.1:NOLVOCOMMONDATA");
}
