#include "platform/firebird/Attachment.h"
#include "platform/firebird/Statement.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

using namespace platform::firebird;

namespace {

// One server for every test of the suite: it starts in a fraction of a second, but once is enough.
class ServerAttachmentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<FirebirdServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    static FirebirdServer& Server() { return *s_server; }

private:
    static std::unique_ptr<FirebirdServer> s_server;
};

std::unique_ptr<FirebirdServer> ServerAttachmentTest::s_server;

int UserAttachments(Attachment& attachment) {
    return std::stoi(QueryText(attachment, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"));
}

TEST_F(ServerAttachmentTest, CreatesAndAttachesWithServerPortAndPath) {
    TempDir dir;
    BuildTestDatabase(Server().Prefix() + dir.File("remote.fdb"), "SYSDBA", Server().Password(),
                      {.dbLevel = 3, .charSet = "UTF8"});
    auto attachment = Attachment::Attach(Server().Params(dir.File("remote.fdb"), 3, "UTF8"));
    EXPECT_EQ(QueryText(*attachment, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              "TCPv4");
    EXPECT_EQ(attachment->DefaultCharSet(), "UTF8");
    EXPECT_EQ(QueryText(*attachment, "SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB'"), "3");
}

// The program runs in the "C" locale on the console; the path goes to the server as UTF-8.
TEST_F(ServerAttachmentTest, AnAccentedPathTravelsToTheServer) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("Società"));
    const std::string path = dir.File("Società/ditta.fdb");
    BuildTestDatabase(Server().Prefix() + path, "SYSDBA", Server().Password(), {.notesLevel = 4});
    EXPECT_TRUE(std::filesystem::exists(path));
    auto attachment = Attachment::Attach(Server().Params(path));
    EXPECT_EQ(QueryText(*attachment, "SELECT MON$ATTACHMENT_NAME FROM MON$ATTACHMENTS "
                                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              path);
}

TEST_F(ServerAttachmentTest, WrongPasswordRaisesTheServersErrorWithoutThePassword) {
    TestDatabase db;
    ConnectParams params = Server().Params(db.Path());
    params.password = "NotTheSecret42";
    try {
        Attachment::Attach(params);
        FAIL() << "attached with a wrong password";
    } catch (const FirebirdError& e) {
        std::string text = e.what();
        EXPECT_EQ(e.GdsCode(), isc_login);
        EXPECT_EQ(e.SqlCode(), -902);
        EXPECT_NE(text.find("user name and password are not defined"), std::string::npos) << text;
        EXPECT_EQ(text.find(params.password), std::string::npos) << text;
        EXPECT_EQ(text.find(Server().Password()), std::string::npos) << text;
    }
}

TEST_F(ServerAttachmentTest, MonitoringListsASecondAttachmentUntilItCloses) {
    TestDatabase db;
    auto first = Attachment::Attach(Server().Params(db.Path()));
    int alone = UserAttachments(*first);

    auto second = Attachment::Attach(Server().Params(db.Path()));
    std::string secondId = QueryText(*second, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    EXPECT_EQ(UserAttachments(*first), alone + 1);
    EXPECT_EQ(QueryText(*first, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + secondId),
              "1");

    second->Close();
    EXPECT_EQ(UserAttachments(*first), alone);
}

std::string RemoteProtocol(Attachment& attachment) {
    return QueryText(attachment, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                 "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
}

// A plain path is a file on this computer: its server is asked first, the embedded engine when no
// server answers or the server cannot open the file. Without the server a file the server holds
// cannot be opened at all.
TEST_F(ServerAttachmentTest, APlainPathGoesToThisComputersServerFirst) {
    const std::string server = "127.0.0.1/" + std::to_string(Server().Port());
    const std::string noServer = "127.0.0.1/" + std::to_string(FreeLoopbackPort());
    struct Case {
        const char* how;
        std::string localServer;
        bool serverHoldsTheFile;
        std::string password;
        const char* protocol; // of the attachment made; nullptr: refused
        intptr_t error;
    };
    const Case cases[] = {
        {"the server holds the file", server, true, Server().Password(), "TCPv4", 0},
        {"the server does not hold it yet", server, false, Server().Password(), "TCPv4", 0},
        {"no server answers", noServer, false, "", "", 0},
        {"the server refuses the login", server, false, "NotTheSecret42", nullptr, isc_login},
        {"no local server given, the server holds the file", "", true, "", nullptr, isc_io_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TestDatabase db;
        std::unique_ptr<Attachment> suiteProgram;
        if (c.serverHoldsTheFile)
            suiteProgram = Attachment::Attach(Server().Params(db.Path()));
        ConnectParams params = db.Params();
        params.localServer = c.localServer;
        params.password = c.password;
        try {
            auto attachment = Attachment::Attach(params);
            ASSERT_NE(c.protocol, nullptr) << "attached";
            EXPECT_EQ(RemoteProtocol(*attachment), c.protocol);
            EXPECT_EQ(attachment->Database(),
                      std::string(c.protocol).empty() ? db.Path() : c.localServer + ":" + db.Path());
            // While this attachment holds the file, the suite's programs still reach it.
            if (!std::string(c.protocol).empty()) {
                EXPECT_EQ(RemoteProtocol(*Attachment::Attach(Server().Params(db.Path()))), "TCPv4");
            }
        } catch (const FirebirdError& error) {
            EXPECT_EQ(c.protocol, nullptr) << error.what();
            EXPECT_EQ(error.GdsCode(), c.error) << error.what();
        }
    }
}

// A file the server cannot open is no file it serves: the embedded engine opens it. Here a
// relative path, which the server reads from a folder of its own and this process from its current
// one, as for an alias named after its database file in the program folder.
TEST_F(ServerAttachmentTest, AFileTheServerCannotOpenIsLeftToTheEmbeddedEngine) {
    TestDatabase db;
    const std::filesystem::path startFolder = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(db.Path()).parent_path());
    ConnectParams params{"test.fdb", "SYSDBA", Server().Password()};
    params.localServer = "127.0.0.1/" + std::to_string(Server().Port());
    std::string protocol;
    try {
        protocol = RemoteProtocol(*Attachment::Attach(params));
    } catch (const FirebirdError& error) {
        ADD_FAILURE() << error.what();
    }
    std::filesystem::current_path(startFolder);
    EXPECT_EQ(protocol, "") << "opened by the embedded engine";
}

TEST_F(ServerAttachmentTest, LargeBlobTravelsOverTheNetwork) {
    TestDatabase db;
    auto attachment = Attachment::Attach(Server().Params(db.Path()));
    std::string module(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<char>(i * 7 % 251);
    std::istringstream in(module);
    Statement insert(*attachment,
                     {"INSERT INTO APPM_APPLICATION_MODULES (APPM_ID, APPM_MODULE_EXPANDED) VALUES (1, :M)"},
                     ParamStyle::Named);
    insert.Param("M").SetStream(in);
    insert.Execute();
    Statement select(*attachment, {"SELECT APPM_MODULE_EXPANDED FROM APPM_APPLICATION_MODULES"});
    EXPECT_TRUE(select.Open().Fields(0).AsBytes() == module) << "the blob came back different";
}

} // namespace
