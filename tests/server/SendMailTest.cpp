/*
 * Runs SendMail against a real HTTP stub process and checks both ends of the exchange: the text it
 * hands back and the request the stub recorded. A test starts a BackOfficeStub, passes its address
 * to SendMail and then reads Requests(). The failures tested here are expected as returned text
 * that starts with "error: ", not as exceptions. ClosedPort and RunQuietly prepare two of those
 * failures, a refused connection and a self-signed certificate. The last test checks
 * MakeBackOfficeIdentity alone, without a stub.
 */
#include "server/SendMail.h"

#include "support/BackOfficeStub.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string ForcedSubject = "Forzatura aggiornamento";
const std::string ForcedBody = "É stato forzato l'aggiornamento con doppio click sul titolo";

// A loopback port nobody listens on: bound once to learn a free number, then closed.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the port, and binding to port 0 makes the kernel pick a free one, which
    // getsockname then writes back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    // sin_port is in network byte order: port 40000 (0x9C40) read unconverted on a little-endian
    // machine would come out as 16540 (0x409C).
    return ntohs(address.sin_port);
}

// Runs a program quietly and tells whether it succeeded.
bool RunQuietly(std::vector<std::string> args) {
    // The pointers lead into the strings of args, so args must not change until the program has
    // been spawned.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The file actions run in the order added, so standard error copies a standard output that
    // already leads to /dev/null.
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    int status = 0;
    bool started = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    // waitpid runs only when the spawn worked, since pid is still 0 otherwise. A program ended by
    // a signal counts as failed, like one with a nonzero exit code.
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// The body is compared as a whole string, so it also fixes the member order and the blanks: one
// before "from", "subject" and "body", none before "to". SendMail takes the recipient before the
// sender, while the JSON has "from" first.
TEST(SendMail, PostsThePiecesInOrderWithTheirBlanksAndHandsBackTheReply) {
    BackOfficeStub stub;
    // to and from differ from each other and from their places in the argument list.
    std::string reply = SendMail(stub.Address(), "vel-7-pc01", "eventi@nolvo.test", "vel-7-pc01@nolvo.test",
                                 ForcedSubject, ForcedBody);

    EXPECT_EQ(reply, R"({"result": "ok"})");
    auto requests = stub.Requests();
    // ASSERT ends the test here when nothing arrived; requests[0] below would otherwise read past
    // an empty vector.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/sendmail");
    // The accented letters go out as their UTF-8 bytes, not as \u escapes.
    EXPECT_EQ(requests[0].body,
              "{\"productcode\":\"vel-7-pc01\", \"from\":\"vel-7-pc01@nolvo.test\","
              "\"to\":\"eventi@nolvo.test\", \"subject\":\"Forzatura aggiornamento\", "
              "\"body\":\"\xC3\x89 stato forzato l'aggiornamento con doppio click sul titolo\"}");
    EXPECT_TRUE(requests[0].jsonValid);
}

TEST(SendMail, SendsTheTwoHeadersAndNoOthersOfItsOwn) {
    BackOfficeStub stub;
    SendMail(stub.Address(), "vel-pc", "e@nolvo.test", "vel-pc@nolvo.test", ForcedSubject, ForcedBody);

    auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Header returns each value sent under the name, so comparing with a one-element list also
    // fails on a header sent twice.
    EXPECT_EQ(requests[0].Header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[0].Header("Content-Encoding"), std::vector<std::string>{"utf-8"});
    // Besides those two, only what HTTP itself needs (and curl's "Accept: */*").
    const std::set<std::string> expectedNames = {"host", "accept", "content-length", "content-type",
                                                 "content-encoding"};
    // Header names are case-insensitive, hence the lower-casing before the lookup. The loop
    // rejects names outside the set but does not demand that each one be present.
    for (const auto& [name, value] : requests[0].headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(expectedNames.count(lower)) << name << ": " << value;
    }
}

TEST(SendMail, EscapesEveryValueIntoValidJson) {
    // value and received differ only in the last case. The third value would close its string and
    // add a second "to" if its quotes went out unescaped. The control-character value needs its
    // length, 9, because it holds a NUL, and its literal is split because "\x01b" would read as a
    // single hex escape.
    struct Case {
        std::string value;
        std::string received; // the value the back office reads back
    } cases[] = {
        {R"(Errore in script "0042.sql" per il database "VELMAR": Column unknown "TB05_X")",
         R"(Errore in script "0042.sql" per il database "VELMAR": Column unknown "TB05_X")"},
        {R"(C:\Velmar\SQL\0042.sql e fine\)", R"(C:\Velmar\SQL\0042.sql e fine\)"}, // a last backslash too
        {R"(", "to":"altro@x.test)", R"(", "to":"altro@x.test)"},
        {"riga 1\r\nriga 2\tfine", "riga 1\r\nriga 2\tfine"},
        {std::string("a\x01"
                     "b\x1f"
                     "c\x7f"
                     "d\0e",
                     9),
         std::string("a\x01"
                     "b\x1f"
                     "c\x7f"
                     "d\0e",
                     9)},
        {"perch\xE8", "perch\xEF\xBF\xBD"}, // a Windows-1252 byte is not UTF-8: U+FFFD in its place
    };
    // One stub serves all the cases, so the order of its record is what pairs requests[i] with
    // cases[i].
    BackOfficeStub stub;
    for (const Case& c : cases)
        SendMail(stub.Address(), c.value, c.value, c.value, c.value, c.value);

    auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].body);
        // The members can be looked up only in a body that parsed; otherwise json is null and at()
        // would throw.
        ASSERT_TRUE(requests[i].jsonValid);
        for (const char* member : {"productcode", "from", "to", "subject", "body"})
            EXPECT_EQ(requests[i].json.at(member), cases[i].received) << member;
    }
}

TEST(SendMail, HandsBackAnyReplyAsItCame) {
    // The empty string is a valid reply too: it must come back empty, not turned into an error
    // text.
    for (std::string reply : {std::string("{ \"esito\" : \"inviata\" }\r\n"),
                              std::string("Mail inviata: è tutto a posto"), std::string()}) {
        BackOfficeStub stub({"--reply", reply});
        EXPECT_EQ(SendMail(stub.Address(), "vel-pc", "e@nolvo.test", "vel-pc@nolvo.test", ForcedSubject,
                           ForcedBody),
                  reply);
    }
}

TEST(SendMail, ReportsAnErrorStatusAsText) {
    for (std::string status : {"500", "400"}) {
        BackOfficeStub stub({"--status", status, "--reply", "{\"result\": \"failed\"}"});
        std::string reply = SendMail(stub.Address(), "vel-pc", "e@nolvo.test", "vel-pc@nolvo.test",
                                     ForcedSubject, ForcedBody);
        // rfind with position 0 can match only at the very start, so this is a "starts with"
        // check.
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;
        EXPECT_NE(reply.find(status), std::string::npos) << reply;
        // Exactly one request: an error status must not make SendMail post the mail again.
        EXPECT_EQ(stub.Requests().size(), 1u);
    }
}

TEST(SendMail, ReportsAnAddressItCannotUseAsText) {
    TempDir dir;
    dir.Write("sendmail", "secret");
    const std::string addresses[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()),
        "",                     // the setting left empty
        "file://" + dir.Path(), // must not read the local file and hand it back
    };
    for (const std::string& address : addresses) {
        std::string reply =
            SendMail(address, "vel-pc", "e@nolvo.test", "vel-pc@nolvo.test", ForcedSubject, ForcedBody);
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << address << " gave " << reply;
        // Some explanation must follow the prefix; a bare "error: " fails.
        EXPECT_GT(reply.size(), std::string("error: ").size()) << address;
        EXPECT_EQ(reply.find("secret"), std::string::npos) << address;
    }
}

TEST(SendMail, RefusesAnUntrustedCertificate) {
    if (!std::filesystem::exists("/usr/bin/openssl"))
        GTEST_SKIP() << "/usr/bin/openssl is needed to make the certificate";
    TempDir dir;
    // Names the right host and is current: only the issuer, whom nobody trusts, is wrong.
    ASSERT_TRUE(RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.File("key.pem"), "-out",
                            dir.File("cert.pem")}));
    BackOfficeStub stub({"--certificate", dir.File("cert.pem"), "--key", dir.File("key.pem")});
    // Makes sure the stub really speaks TLS, without which the certificate would play no part in
    // the result.
    ASSERT_EQ(stub.Address().rfind("https://", 0), 0u);

    std::string reply =
        SendMail(stub.Address(), "vel-pc", "e@nolvo.test", "vel-pc@nolvo.test", ForcedSubject, ForcedBody);
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;
    // The word ties the failure to the certificate check; a refused connection would give an error
    // text as well.
    EXPECT_NE(reply.find("certificate"), std::string::npos) << reply;
    // The connection must end before the request is sent, so the stub has nothing on record.
    EXPECT_TRUE(stub.Requests().empty());
}

TEST(MakeBackOfficeIdentity, LowerCasesCodeAndComputerAndAddsTheDomain) {
    BackOfficeIdentity identity = MakeBackOfficeIdentity("VEL-7", "UFFICIO-NORD2", "nolvo.test");
    EXPECT_EQ(identity.productCode, "vel-7-ufficio-nord2");
    EXPECT_EQ(identity.from, "vel-7-ufficio-nord2@nolvo.test");
}
