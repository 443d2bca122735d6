/*
 * Runs the readiness pass over databases with connected programs and checks what the operator is
 * shown, what is sent to the programs and which notes level comes back. The pass goes through
 * wizardState.UpdateAliases, shows the live connections in the view and follows the scripted
 * answer: Ignore goes on, Retry lists again, Abort raises an error. The answers, and the callback
 * that acts while the list is shown, therefore have to be set before the pass starts. Most of it
 * shares two prepared databases and a recording UDP client; real sockets and a real server are
 * used where delivery or access is the point.
 */
#include "database/Readiness.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"
#include "support/UdpListener.h"

#include <algorithm>
#include <tuple>

namespace {

// The defaulted comparison covers host, port and bytes, which lets a test compare whole lists of
// datagrams at once.
struct SentDatagram {
    std::string host;
    uint16_t port;
    std::string bytes;
    bool operator==(const SentDatagram&) const = default;
};

// Records the datagrams instead of sending them: the suite's ports cannot be listened on here.
class RecordingUdp : public platform::IUdpClient {
public:
    // The bytes are only a view of the caller's text, so they are copied to outlive the call. The
    // answer is the same for every host, so names such as PC-01 need not exist on the network.
    platform::UdpSendResult Send(const std::string& host, uint16_t port, std::string_view bytes) override {
        sent.push_back({host, port, std::string(bytes)});
        return {true, {}};
    }
    std::vector<SentDatagram> sent;
};

// Two databases whose users table lists one live connection each and one left behind by a
// program that ended badly. The server numbers connections per database, so the two live ones
// have the same id, as two workstations easily do.
struct ReadinessFixture : DatabaseFixture {
    ReadinessFixture() {
        WriteAliases({{"ALFA", alfa.Path()}, {"BETA", beta.Path()}});
        wizardState.Deploy.DatabaseUser = "SYSDBA";
        wizardState.UpdateAliases = {"ALFA", "BETA"};
        // Lies above the notes levels of both databases, 40 and 35, so neither has reached it.
        state.PublishedNotesLevel = 50;
        alfaProgram = alfa.Attach();
        betaProgram = beta.Attach();
        // Ids only grow: the database that is behind attaches again until both meet.
        for (;;) {
            int alfaId = std::stoi(ConnectionId(*alfaProgram));
            int betaId = std::stoi(ConnectionId(*betaProgram));
            // With ids 4 and 6, ALFA attaches again until it gets 6; should it land on 7 instead,
            // BETA is now behind and takes its turn.
            if (alfaId == betaId)
                break;
            if (alfaId < betaId)
                alfaProgram = alfa.Attach();
            else
                betaProgram = beta.Attach();
        }
        // Comes after the loop because LogOn stores the program's present connection id. A program
        // that attached again later would leave its row pointing at a closed connection.
        LogOn(alfa, *alfaProgram, "MARIO", "Mario Rossi", "velmar.exe", "PC-01");
        LogOn(beta, *betaProgram, "ANNA", "Anna Bianchi", "VelmarAgent.EXE", "PC-02");
        // The id lies far above those that the fixture's few attachments reach, so no live
        // connection matches this row.
        Execute(alfa, "INSERT INTO SYUL_USERS_LOGGED VALUES (999999, 1, 'VELMAR.EXE', 'PC-GONE', " +
                          std::string(kLogonTime) + ")");
    }

    // A fixed time, so that the text shown to the operator can be compared exactly.
    static constexpr const char* kLogonTime = "TIMESTAMP '2024-03-14 08:12:45'";

    static std::string ConnectionId(platform::firebird::Attachment& attachment) {
        return QueryText(attachment, "select CURRENT_CONNECTION from RDB$DATABASE");
    }
    // A program of the suite connected to the database: its row in the users table.
    static void LogOn(const TestDatabase& database, platform::firebird::Attachment& program,
                      const std::string& user, const std::string& description, const std::string& application,
                      const std::string& computer) {
        // The user has to be there first: the second insert picks up its SYSU_ID by name and would
        // add no row without it.
        Execute(database,
                "INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('" + user + "', '" + description + "')");
        Execute(database, "INSERT INTO SYUL_USERS_LOGGED SELECT " + ConnectionId(program) + ", SYSU_ID, '" +
                              application + "', '" + computer + "', " + kLogonTime +
                              " FROM SYSU_UTENTI WHERE SYSU_PK = '" + user + "'");
    }
    // The statement runs on an attachment of its own that closes at once, so it does not stay
    // behind as one more live connection.
    static void Execute(const TestDatabase& database, const std::string& sql) {
        database.Attach()->ExecuteDirectly(sql);
    }

    int32_t Run() { return RunReadinessPass(Database(), udp); }

    // The second option is the notes level, which makes BETA's 35 the lowest of the two.
    TestDatabase alfa{FixtureOptions{10, 40}};
    TestDatabase beta{FixtureOptions{10, 35}};
    // Declared after the databases and so destroyed before them: the programs detach before their
    // databases go away.
    std::unique_ptr<platform::firebird::Attachment> alfaProgram, betaProgram;
    RecordingUdp udp;
};

} // namespace

TEST_F(ReadinessFixture, ListsTheLiveConnectionsOfEveryDatabaseAndIgnoresWhenAsked) {
    // The stored 2024-03-14 08:12:45 becomes "2024.03.14" and "08 h 12", joined by a blank; the
    // seconds are dropped because the time format has none.
    formats = RegionalFormats("%Y.%m.%d", "%H h %M");
    view.dialogResults = {DialogResult::Ignore};
    EXPECT_EQ(Run(), 35) << "the lowest notes level of the databases read";
    ASSERT_EQ(view.loggedOnShown.size(), 1u);
    std::vector<LoggedOnUser> users = view.loggedOnShown[0];
    ASSERT_EQ(users.size(), 2u)
        << "one row per database although both connections have the same id; the row left "
           "behind by a program that ended is not listed";
    // Sorted by database, so the test does not depend on the order in which the pass lists the
    // connections.
    std::sort(users.begin(), users.end(),
              [](const LoggedOnUser& a, const LoggedOnUser& b) { return a.DatabaseName < b.DatabaseName; });
    EXPECT_EQ(users[0].DatabaseName, "ALFA");
    EXPECT_EQ(users[0].ComputerName, "PC-01");
    EXPECT_EQ(users[1].DatabaseName, "BETA");
    EXPECT_EQ(users[1].ComputerName, "PC-02");
    // Confirms that the fixture's ids really met. Otherwise two rows would not prove that equal
    // ids of different databases are kept apart.
    EXPECT_EQ(users[0].AttachmentId, users[1].AttachmentId);
    for (const LoggedOnUser& user : users)
        EXPECT_EQ(user.LogonTime, "2024.03.14 08 h 12") << "in the computer's date and time formats";
}

// An alias may hold "=": the users list still files each connection under its own database.
TEST_F(ReadinessFixture, AnAliasWithAnEqualsSignKeepsItsName) {
    WriteAliases({{"ALFA=1", alfa.Path()}, {"ALFA=2", beta.Path()}});
    // Both names are the same up to the equals sign, so cutting them there would file the two
    // connections under one database.
    wizardState.UpdateAliases = {"ALFA=1", "ALFA=2"};
    view.dialogResults = {DialogResult::Ignore};
    Run();
    ASSERT_EQ(view.loggedOnShown.size(), 1u);
    std::vector<std::string> shown;
    // Name and computer are joined so that each row is checked as a pair: the right names on the
    // wrong computers would fail.
    for (const LoggedOnUser& user : view.loggedOnShown[0])
        shown.push_back(user.DatabaseName + " " + user.ComputerName);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"ALFA=1 PC-01", "ALFA=2 PC-02"}));
}

TEST_F(ReadinessFixture, EachRetryListsAgainUntilTheProgramsAreGone) {
    // The first list holds both programs and ALFA's closes while it is shown; the first retry
    // lists only BETA's, which closes too; the second retry finds nobody, so no third answer is
    // needed.
    view.dialogResults = {DialogResult::Retry, DialogResult::Retry};
    view.onLoggedOnUsers = [this](const std::function<void()>&, const std::function<void()>&) {
        // The operators close the suite one workstation at a time.
        if (alfaProgram)
            alfaProgram.reset();
        else
            betaProgram.reset();
    };
    Run();
    ASSERT_EQ(view.loggedOnShown.size(), 2u) << "shown again after the first retry, not after the second";
    ASSERT_EQ(view.loggedOnShown[1].size(), 1u) << "the list is queried again";
    EXPECT_EQ(view.loggedOnShown[1][0].DatabaseName, "BETA");
}

TEST_F(ReadinessFixture, AbortStopsTheUpdate) {
    view.dialogResults = {DialogResult::Abort};
    try {
        Run();
        FAIL() << "the update went on";
    } catch (const RinnovoError& error) {
        EXPECT_STREQ(error.what(), "Aggiornamento interrotto");
    }
}

TEST_F(ReadinessFixture, CloseRequestsGoToTheProgramsThatListen) {
    view.dialogResults = {DialogResult::Ignore};
    view.onLoggedOnUsers = [](const std::function<void()>& sendCloseRequest,
                              const std::function<void()>& forceClose) {
        // Both actions are called during one showing of the list, and each sends one datagram to
        // each of the two live programs, four in all.
        sendCloseRequest();
        forceClose();
    };
    Run();
    std::vector<SentDatagram> sent = udp.sent;
    std::sort(sent.begin(), sent.end(), [](const SentDatagram& a, const SentDatagram& b) {
        return std::tie(a.bytes, a.host) < std::tie(b.bytes, b.host);
    });
    // The port follows from the program in the users table: 1001 for velmar.exe, 1002 for
    // VelmarAgent.EXE. PC-GONE gets nothing because its row has no live connection. Sorting by
    // bytes first puts the CLOSE requests before KILLALL.
    EXPECT_EQ(sent, (std::vector<SentDatagram>{{"PC-01", 1001, "CLOSE|Aggiornamento di Velmar in corso"},
                                               {"PC-02", 1002, "CLOSE|Aggiornamento di Velmar in corso"},
                                               {"PC-01", 1001, "KILLALL"},
                                               {"PC-02", 1002, "KILLALL"}}));
    EXPECT_EQ(CloseRequestPort("velmar.exe"), 1001);
    EXPECT_EQ(CloseRequestPort("Contab.EXE"), 0) << "another program receives nothing";
}

TEST_F(ReadinessFixture, AnUnavailableDatabaseIsDroppedWhenTheOperatorGivesUp) {
    WriteAliases({{"ALFA", alfa.Path()}, {"BETA", dir.File("missing.fdb")}});
    // The answers are used in turn: after the yes BETA is tried again and is still missing, and
    // the no then takes it out of UpdateAliases, so the pass goes on with ALFA alone.
    view.answers[Question::DatabaseUnavailable] = {true, false};
    view.dialogResults = {DialogResult::Ignore};
    view.errors.clear();
    Run();
    EXPECT_EQ(wizardState.UpdateAliases, (std::vector<std::string>{"ALFA"}));
    EXPECT_EQ(view.questionsAsked.size(), 2u) << "asked again after a yes";
    EXPECT_NE(view.questionsAsked[0].find("Il database \"BETA\" non è disponibile."), std::string::npos);
}

TEST_F(ReadinessFixture, AMissingUsersTableMeansNoUsers) {
    alfaProgram.reset();
    betaProgram.reset();
    for (const TestDatabase* database : {&alfa, &beta}) {
        auto attachment = database->Attach();
        platform::firebird::Transaction transaction(*attachment);
        platform::firebird::Statement drop(*attachment, {"DROP TABLE SYUL_USERS_LOGGED"});
        drop.Execute(&transaction);
        // Firebird carries out the drop when the transaction commits, so the table is gone for the
        // pass only after this.
        transaction.Commit();
    }
    // The notes level is still read from both databases, and no dialog answer is scripted because
    // no list may appear.
    EXPECT_EQ(Run(), 35);
    EXPECT_TRUE(view.loggedOnShown.empty());
}

TEST_F(ReadinessFixture, CloseRequestsReachTheProgramsOverUdp) {
    // Points the rows at this computer, so that the datagrams go through the real network client
    // to the listeners below.
    for (const TestDatabase* database : {&alfa, &beta})
        Execute(*database, "UPDATE SYUL_USERS_LOGGED SET SYUL_COMPUTERNAME = 'localhost'");
    UdpListener velmar("127.0.0.1"), agent("127.0.0.1");
    platform::UdpClient network;
    view.dialogResults = {DialogResult::Ignore};
    view.onLoggedOnUsers = [](const std::function<void()>& sendCloseRequest, const std::function<void()>&) {
        sendCloseRequest();
    };
    // The listeners' own ports stand in for the usual ones, the main program's first and the
    // agent's second. Both rows now name the same host, so only the program decides which listener
    // gets a request.
    RunReadinessPass(Database(), network, CloseRequestPorts{velmar.Port(), agent.Port()});
    EXPECT_EQ(velmar.Receive(), std::optional<std::string>("CLOSE|Aggiornamento di Velmar in corso"));
    EXPECT_EQ(agent.Receive(), std::optional<std::string>("CLOSE|Aggiornamento di Velmar in corso"));
}

// The suite's programs reach a database on this computer through its server, which then holds the
// file open: the plain path of its alias is served by that server too, and its users are listed.
TEST_F(DatabaseFixture, ADatabaseThisComputersServerHoldsIsReadThroughIt) {
    FirebirdServer server;
    TestDatabase database{FixtureOptions{10, 30}};
    WriteAliases({{"DITTA", database.Path()}});
    wizardState.UpdateAliases = {"DITTA"};
    state.PublishedNotesLevel = 50;
    wizardState.Deploy.DatabasePassword = server.Password();
    // The alias holds a plain path without a port, so the pass has to learn here where this
    // computer's server listens.
    wizardState.Deploy.LocalDatabasePort = server.Port();
    auto program = platform::firebird::Attachment::Attach(server.Params(database.Path()));
    program->ExecuteDirectly("INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('MARIO', 'Mario Rossi')");
    // The program stores its own CURRENT_CONNECTION, so the row matches a live connection without
    // the lookup that LogOn needs.
    program->ExecuteDirectly(
        "INSERT INTO SYUL_USERS_LOGGED SELECT CURRENT_CONNECTION, SYSU_ID, 'VELMAR.EXE', "
        "'PC-01', CURRENT_TIMESTAMP FROM SYSU_UTENTI");
    view.dialogResults = {DialogResult::Ignore};
    RecordingUdp udp;

    EXPECT_EQ(RunReadinessPass(Database(), udp), 30);
    // The text after << is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(view.questionsAsked.empty()) << view.questionsAsked.front();
    EXPECT_EQ(wizardState.UpdateAliases, std::vector<std::string>{"DITTA"});
    ASSERT_EQ(view.loggedOnShown.size(), 1u);
    ASSERT_EQ(view.loggedOnShown[0].size(), 1u);
    EXPECT_EQ(view.loggedOnShown[0][0].ComputerName, "PC-01");
}

TEST(OdsRecentEnough, FromFirebird25On) {
    struct Case {
        // The minor number matters only for major 11, where 2 is the lowest accepted: 12.0 passes
        // although its minor is smaller, and 10.1 fails on the major alone.
        int32_t major, minor;
        bool recent;
    } cases[] = {{11, 1, false}, {11, 2, true}, {12, 0, true}, {10, 1, false}, {13, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(OdsRecentEnough(c.major, c.minor), c.recent) << c.major << "." << c.minor;
}
