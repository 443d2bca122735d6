#include "database/Readiness.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"
#include "support/TestDatabase.h"
#include "support/UdpListener.h"

#include <algorithm>
#include <tuple>

namespace {

struct SentDatagram {
    std::string host;
    uint16_t port;
    std::string bytes;
    bool operator==(const SentDatagram&) const = default;
};

// Records the datagrams instead of sending them: the suite's ports cannot be listened on here.
class RecordingUdp : public platform::IUdpClient {
public:
    platform::UdpSendResult Send(const std::string& host, uint16_t port, std::string_view bytes) override {
        sent.push_back({host, port, std::string(bytes)});
        return {true, {}};
    }
    std::vector<SentDatagram> sent;
};

// Two databases whose users table lists one live connection each and one left behind by a
// program that ended badly.
struct ReadinessFixture : DatabaseFixture {
    ReadinessFixture() {
        WriteAliases({{"ALFA", alfa.Path()}, {"BETA", beta.Path()}});
        wizardState.Deploy.DatabaseUser = "SYSDBA";
        wizardState.UpdateAliases = {"ALFA", "BETA"};
        state.PublishedNotesLevel = 50;
        alfaProgram = LogOn(alfa, "MARIO", "Mario Rossi", "velmar.exe", "PC-01");
        // Connection ids are counted per database: the one in BETA must differ from ALFA's, or
        // the list would keep only one of them, as it does for the same id on two servers.
        betaProgram =
            LogOn(beta, "ANNA", "Anna Bianchi", "VelmarAgent.EXE", "PC-02", ConnectionId(*alfaProgram));
        Execute(
            alfa,
            "INSERT INTO SYUL_USERS_LOGGED VALUES (999999, 1, 'VELMAR.EXE', 'PC-GONE', CURRENT_TIMESTAMP)");
    }

    // A program of the suite connected to the database: its attachment and its users-table row.
    static std::string ConnectionId(platform::firebird::Attachment& attachment) {
        return QueryText(attachment, "select CURRENT_CONNECTION from RDB$DATABASE");
    }
    std::unique_ptr<platform::firebird::Attachment>
    LogOn(const TestDatabase& database, const std::string& user, const std::string& description,
          const std::string& application, const std::string& computer, const std::string& avoidId = {}) {
        std::unique_ptr<platform::firebird::Attachment> program = database.Attach();
        std::string id = ConnectionId(*program);
        while (id == avoidId) {
            program = database.Attach();
            id = ConnectionId(*program);
        }
        Execute(database,
                "INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('" + user + "', '" + description + "')");
        Execute(database, "INSERT INTO SYUL_USERS_LOGGED SELECT " + id + ", SYSU_ID, '" + application +
                              "', '" + computer + "', CURRENT_TIMESTAMP FROM SYSU_UTENTI WHERE SYSU_PK = '" +
                              user + "'");
        return program;
    }
    static void Execute(const TestDatabase& database, const std::string& sql) {
        database.Attach()->ExecuteDirectly(sql);
    }

    int32_t Run() { return RunReadinessPass(Database(), udp); }

    TestDatabase alfa{FixtureOptions{10, 40}};
    TestDatabase beta{FixtureOptions{10, 35}};
    std::unique_ptr<platform::firebird::Attachment> alfaProgram, betaProgram;
    RecordingUdp udp;
};

} // namespace

TEST_F(ReadinessFixture, ListsTheLiveConnectionsOfEveryDatabaseAndIgnoresWhenAsked) {
    view.dialogResults = {DialogResult::Ignore};
    EXPECT_EQ(Run(), 35) << "the lowest notes level of the databases read";
    ASSERT_EQ(view.loggedOnShown.size(), 1u);
    std::vector<LoggedOnUser> users = view.loggedOnShown[0];
    ASSERT_EQ(users.size(), 2u) << "the row left behind by a program that ended is not listed";
    std::vector<std::string> databases = {users[0].DatabaseName, users[1].DatabaseName};
    std::sort(databases.begin(), databases.end());
    EXPECT_EQ(databases, (std::vector<std::string>{"ALFA", "BETA"}));
    for (const LoggedOnUser& user : users) {
        EXPECT_FALSE(user.AttachmentId.empty());
        EXPECT_NE(user.ComputerName, "PC-GONE");
    }
}

TEST_F(ReadinessFixture, RetryListsAgainAndEndsWhenTheProgramsAreGone) {
    view.dialogResults = {DialogResult::Retry};
    view.onLoggedOnUsers = [this](const std::function<void()>&, const std::function<void()>&) {
        alfaProgram.reset(); // the operators close the suite meanwhile
        betaProgram.reset();
    };
    Run();
    EXPECT_EQ(view.loggedOnShown.size(), 1u)
        << "nobody is left after the retry: the dialog is not shown again";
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
        sendCloseRequest();
        forceClose();
    };
    Run();
    std::vector<SentDatagram> sent = udp.sent;
    std::sort(sent.begin(), sent.end(), [](const SentDatagram& a, const SentDatagram& b) {
        return std::tie(a.bytes, a.host) < std::tie(b.bytes, b.host);
    });
    EXPECT_EQ(sent, (std::vector<SentDatagram>{{"PC-01", 1001, "CLOSE|Aggiornamento di Velmar in corso"},
                                               {"PC-02", 1002, "CLOSE|Aggiornamento di Velmar in corso"},
                                               {"PC-01", 1001, "KILLALL"},
                                               {"PC-02", 1002, "KILLALL"}}));
    EXPECT_EQ(CloseRequestPort("velmar.exe"), 1001);
    EXPECT_EQ(CloseRequestPort("Contab.EXE"), 0) << "another program receives nothing";
}

TEST_F(ReadinessFixture, AnUnavailableDatabaseIsDroppedWhenTheOperatorGivesUp) {
    WriteAliases({{"ALFA", alfa.Path()}, {"BETA", dir.File("missing.fdb")}});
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
        transaction.Commit();
    }
    EXPECT_EQ(Run(), 35);
    EXPECT_TRUE(view.loggedOnShown.empty());
}

TEST_F(ReadinessFixture, CloseRequestsReachTheProgramsOverUdp) {
    for (const TestDatabase* database : {&alfa, &beta})
        Execute(*database, "UPDATE SYUL_USERS_LOGGED SET SYUL_COMPUTERNAME = 'localhost'");
    UdpListener velmar("127.0.0.1"), agent("127.0.0.1");
    platform::UdpClient network;
    view.dialogResults = {DialogResult::Ignore};
    view.onLoggedOnUsers = [](const std::function<void()>& sendCloseRequest, const std::function<void()>&) {
        sendCloseRequest();
    };
    RunReadinessPass(Database(), network, CloseRequestPorts{velmar.Port(), agent.Port()});
    EXPECT_EQ(velmar.Receive(), std::optional<std::string>("CLOSE|Aggiornamento di Velmar in corso"));
    EXPECT_EQ(agent.Receive(), std::optional<std::string>("CLOSE|Aggiornamento di Velmar in corso"));
}

TEST(OdsRecentEnough, FromFirebird25On) {
    struct Case {
        int32_t major, minor;
        bool recent;
    } cases[] = {{11, 1, false}, {11, 2, true}, {12, 0, true}, {10, 1, false}, {13, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(OdsRecentEnough(c.major, c.minor), c.recent) << c.major << "." << c.minor;
}
