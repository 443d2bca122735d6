/*
 * Drives FtpClient against FTP servers on the local machine and checks each call from several
 * sides: its result or FtpError, the events gathered by EventLog, and the commands the server
 * recorded. The tests of the fixture run once in passive and once in active mode on one shared
 * sandbox. They take a mark before a call and then read what the server recorded after it.
 * Failures are made by switching on faults at the server, and these have to be cleared before a
 * normal call can follow. The TLS tests start servers with options of their own, and the last test
 * feeds FtpDialogue by hand without a network.
 */
#include "platform/FtpClient.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"
#include "support/VsftpdServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using platform::FtpClient;
using platform::FtpDialogue;
using platform::FtpError;
using platform::FtpEvents;
using platform::FtpStatusCode;

namespace {

// What the client reported through its events, in order.
struct EventLog {
    // Codes are kept as plain numbers so that a test can compare a whole sequence with a short
    // list.
    std::vector<std::pair<int, std::string>> statuses;
    // A begin holds the expected size, or -1 when it is not known; each work entry is the running
    // total of bytes, not the size of one piece.
    std::vector<int64_t> begins, works;
    int ends = 0;
    int pumps = 0;
    // Looked up at each pump, so a test can set, change or remove it after the client was built.
    std::function<void()> onPump;

    // The handlers hold a pointer to this log. It must stay where it is and outlive the client, so
    // the tests declare the log first.
    FtpEvents Events() {
        FtpEvents events;
        events.status = [this](FtpStatusCode code, const std::string& text) {
            statuses.emplace_back(static_cast<int>(code), text);
        };
        events.workBegin = [this](int64_t expected) { begins.push_back(expected); };
        events.work = [this](int64_t bytes) { works.push_back(bytes); };
        events.workEnd = [this] { ++ends; };
        events.pump = [this] {
            ++pumps;
            // Calling an empty std::function would throw std::bad_function_call into the client.
            if (onPump)
                onPump();
        };
        return events;
    }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& status : statuses)
            codes.push_back(status.first);
        return codes;
    }
};

// A loopback port whose connections the kernel accepts and nobody answers: a server that never
// sends its greeting.
class SilentListener {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname tells which. There is
    // no accept: the backlog lets a client's connect succeed all the same, and then nothing is
    // ever sent.
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // In and out: getsockname needs the size of the buffer here and writes back the size it
        // used.
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Every byte value, CR LF and NUL among them, so that any text-mode conversion shows.
std::string AllByteValues(size_t repeat) {
    // The result has 256 bytes for each repeat, so AllByteValues(10) is the 2560 bytes that the
    // SIZE test expects.
    std::string bytes;
    for (size_t i = 0; i < repeat; ++i)
        for (int c = 0; c < 256; ++c)
            bytes += static_cast<char>(c);
    return bytes;
}

// A file that cannot be opened reads as empty text, so a comparison with the expected content
// fails without an exception.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the call and hands back a copy of the FtpError it raised, for the test to examine.
// Exceptions of other types pass through and fail the test.
template <typename Call> FtpError Raised(Call call) {
    try {
        call();
    } catch (const FtpError& error) {
        return error;
    }
    // The fatal assertions of gtest cannot be used in a function that returns a value, so the
    // failure is noted and a stand-by error lets the test go on to its end.
    ADD_FAILURE() << "no FtpError raised";
    return FtpError(FtpError::Kind::Refused, 0, "");
}

// Parameter: passive mode. One server serves the whole suite (it takes a good part of a second
// to stop); each test works in folders of its own and starts without fault switches.
class FtpClientTest : public testing::TestWithParam<bool> {
protected:
    // Made before the first test and shared by both modes; the reset stops the server once the
    // last test is over, ahead of the destruction of static objects.
    static void SetUpTestSuite() { s_server = std::make_unique<UpdateServerSandbox>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    // Cleared on both sides, because a test that leaves early through a fatal assertion never gets
    // to its own ClearFaults.
    void SetUp() override { server.ClearFaults(); }
    void TearDown() override { server.ClearFaults(); }

    // Not part of SetUp: many tests must publish files or take a mark before the login, and one
    // starts with a wrong password.
    void Connect() {
        client.Connect(server.Host(), server.FtpPort(), server.User(), server.Password(), GetParam());
    }

    // Writes straight to the server's disk, so no command is recorded. The stream is a temporary
    // that closes at the end of its statement, so the bytes are written out before the client asks
    // for them.
    void Publish(const std::string& remotePath, const std::string& bytes) {
        std::string path = server.LocalPath(remotePath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // The recording runs on through all tests of the suite, so a test remembers its length and
    // looks only at entries from that index on.
    size_t Mark() const { return server.Commands().size(); }

    // The FTP commands the server received since the mark, as "VERB arg", without those that
    // only set up a transfer (type and data connection), which curl sends as it sees fit.
    std::vector<std::string> DialogueSince(size_t mark) const {
        std::vector<std::string> lines;
        std::vector<RecordedCommand> commands = server.Commands();
        for (size_t i = mark; i < commands.size(); ++i) {
            const RecordedCommand& command = commands[i];
            // The recording has entries that did not come over FTP, told apart by "via"; these are
            // left out too.
            if (command.via != "ftp" || command.cmd == "TYPE" || command.cmd == "EPSV" ||
                command.cmd == "PASV" || command.cmd == "EPRT" || command.cmd == "PORT")
                continue;
            // A command without argument stays a bare verb: "PWD", not "PWD " with a trailing
            // blank.
            lines.push_back(command.arg.empty() ? command.cmd : command.cmd + " " + command.arg);
        }
        return lines;
    }

    // The data-connection commands since the mark.
    std::vector<std::string> DataCommandsSince(size_t mark) const {
        // Verbs without their arguments, because EPRT and PORT carry a port number that changes
        // from run to run.
        std::vector<std::string> verbs;
        std::vector<RecordedCommand> commands = server.Commands();
        for (size_t i = mark; i < commands.size(); ++i)
            if (commands[i].cmd == "EPSV" || commands[i].cmd == "PASV" || commands[i].cmd == "EPRT" ||
                commands[i].cmd == "PORT")
                verbs.push_back(commands[i].cmd);
        return verbs;
    }

    static std::unique_ptr<UpdateServerSandbox> s_server;
    // Bound anew for each test, since gtest builds a fixture object per test, and does so after
    // SetUpTestSuite has filled the pointer.
    UpdateServerSandbox& server = *s_server;
    EventLog events;
    // Must stay below the event log: members are built in order and destroyed in reverse, so the
    // client takes its handlers from a finished log and is gone before the log is.
    FtpClient client{events.Events()};
    TempDir local;
};

std::unique_ptr<UpdateServerSandbox> FtpClientTest::s_server;

// The name function makes failures read "/Passive" or "/Active" in place of an index.
INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Passive" : "Active";
                         });

TEST_P(FtpClientTest, LogsInAndStartsInTheRoot) {
    // Taken before Connect, or the login commands would not be in the dialogue.
    size_t mark = Mark();
    Connect();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(events.Codes(), (std::vector<int>{1, 2, 7}));
    EXPECT_EQ(events.statuses.back().second, "Connection established");
    EXPECT_EQ(client.PrintDir(), "/");

    std::vector<std::string> dialogue = DialogueSince(mark);
    // Fatal, because the next lines index into the list.
    ASSERT_GE(dialogue.size(), 3u);
    EXPECT_EQ(dialogue[0], "USER velmar");
    // The recording shows stars in place of the password.
    EXPECT_EQ(dialogue[1], "PASS ***");
    // Searched for anywhere after the login, as its place in the dialogue is not fixed.
    EXPECT_NE(std::find(dialogue.begin(), dialogue.end(), "CWD /"), dialogue.end());
}

TEST_P(FtpClientTest, ABadPasswordIsRefusedWithTheServersReply) {
    const std::string password = "not-the-password";
    FtpError error =
        Raised([&] { client.Connect(server.Host(), server.FtpPort(), "velmar", password, GetParam()); });
    EXPECT_EQ(error.Reason(), FtpError::Kind::ServerReply);
    EXPECT_EQ(error.Code(), 530);
    // Position 0 means the message begins with this text. It stops after "(530 ", so the server's
    // own wording may vary.
    EXPECT_EQ(std::string(error.what())
                  .find("Accesso al server 127.0.0.1:" + std::to_string(server.FtpPort()) +
                        " rifiutato: nome utente o password non validi (530 "),
              0u)
        << error.what();
    // The password must appear neither in the error nor, as the loop below checks, in any status
    // text the window was given.
    EXPECT_EQ(std::string(error.what()).find(password), std::string::npos);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(events.statuses.back().first, static_cast<int>(FtpStatusCode::Disconnected));
    for (const auto& status : events.statuses)
        EXPECT_EQ(status.second.find(password), std::string::npos);

    // The refusal leaves nothing half open: the right password works at once.
    Connect();
    EXPECT_TRUE(client.IsConnected());
}

TEST_P(FtpClientTest, ChangeDirReturnsTheReplyAndPrintDirTheServersText) {
    // Makes a second folder beside the sandbox's own "Velmar", differing only in case.
    std::filesystem::create_directories(server.LocalPath("/Updates/velmar"));
    // Kept apart from the mark inside the loop: the last check needs the first command of the
    // login to know its session.
    size_t start = Mark();
    Connect();
    struct Case {
        const char* folder;
        int code;
        const char* printed; // PWD afterwards
    } cases[] = {
        {"/Updates/Velmar", 250, "/Updates/Velmar"},
        {"/Updates/velmar", 250, "/Updates/velmar"}, // another folder: its own case comes back
        {"/Updates/VELMAR", 550, "/Updates/velmar"}, // names are case-sensitive; the folder stays
        {"/Updates/Velmar/SQL", 250, "/Updates/Velmar/SQL"},
        {"/Nowhere", 550, "/Updates/Velmar/SQL"},
    };
    // The cases build on each other: after a refusal PWD must still give the folder of the last
    // success, so "/Nowhere" leaves "/Updates/Velmar/SQL".
    for (const Case& c : cases) {
        size_t mark = Mark();
        platform::FtpReply reply = client.ChangeDir(c.folder);
        EXPECT_EQ(reply.code, c.code) << c.folder;
        if (c.code == 550) {
            EXPECT_EQ(reply.text, "550 No such file or directory") << c.folder;
        }
        EXPECT_EQ(client.PrintDir(), c.printed) << c.folder;
        // Exactly one CWD and one PWD, the refused ones included: PrintDir asks the server and
        // does not answer from memory.
        EXPECT_EQ(DialogueSince(mark), (std::vector<std::string>{std::string("CWD ") + c.folder, "PWD"}))
            << c.folder;
    }
    // All on the connection of the login: a refused CWD did not cost the connection.
    std::vector<RecordedCommand> commands = server.Commands();
    EXPECT_EQ(commands[start].session, commands.back().session);
}

TEST_P(FtpClientTest, ListGivesTheDetailedLinesOfTheFolder) {
    Publish("/Updates/Listed/PROG.EXE", std::string(1234, 'x'));
    Publish("/Updates/Listed/Nuovo documento.txt", "a");
    std::filesystem::create_directories(server.LocalPath("/Updates/Listed/SQL"));
    Connect();

    size_t mark = Mark();
    std::vector<std::string> lines = client.List("/Updates/Listed");
    // Two files and one folder; entries for "." and ".." would make the count wrong.
    ASSERT_EQ(lines.size(), 3u);
    // Compares the end of a line with a blank and the name, so names that contain blanks work and
    // "PROG.EXE" does not match the end of a longer name. The size check comes first because the
    // subtraction is unsigned: a line as long as the name would wrap around and make compare
    // throw.
    auto lineOf = [&](const std::string& name) {
        for (const std::string& line : lines)
            if (line.size() > name.size() &&
                line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0)
                return line;
        ADD_FAILURE() << "no line for " << name;
        return std::string();
    };
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // The first character of a detailed line is the type: '-' for a file, 'd' for a folder.
    EXPECT_EQ(lineOf("PROG.EXE").front(), '-');
    EXPECT_NE(lineOf("PROG.EXE").find(" 1234 "), std::string::npos) << lineOf("PROG.EXE");
    EXPECT_EQ(lineOf("Nuovo documento.txt").front(), '-');
    EXPECT_EQ(lineOf("SQL").front(), 'd');
    EXPECT_EQ(DialogueSince(mark), (std::vector<std::string>{"LIST /Updates/Listed"}));
    // One data connection for one listing, opened in the mode the client was asked for.
    EXPECT_EQ(DataCommandsSince(mark), (std::vector<std::string>{GetParam() ? "EPSV" : "EPRT"}));
    EXPECT_EQ(events.Codes().back(), static_cast<int>(FtpStatusCode::Ready));

    // A refused listing raises an error but keeps the session, unlike a lost connection.
    FtpError missing = Raised([&] { client.List("/Updates/Missing"); });
    EXPECT_EQ(missing.Code(), 550);
    EXPECT_STREQ(missing.what(), "550 No such file or directory");
    EXPECT_TRUE(client.IsConnected());
}

TEST_P(FtpClientTest, SizeIsTheAnnouncedSizeOrMinusOne) {
    Publish("/Updates/Sizes/EMPTY.TXT", "");
    Publish("/Updates/Sizes/DATA.BIN", AllByteValues(10));
    Connect();
    // A listing leaves the connection in text mode, where servers refuse SIZE.
    client.List("/Updates/Sizes");
    // Ten times 256 bytes. The client has to go back to binary mode after the listing to get this
    // answer.
    EXPECT_EQ(client.Size("/Updates/Sizes/DATA.BIN"), 2560);
    EXPECT_EQ(client.Size("/Updates/Sizes/EMPTY.TXT"), 0);
    EXPECT_EQ(client.Size("/Updates/Sizes/MISSING.BIN"), -1);
    EXPECT_EQ(client.Size("/Updates/Velmar/Contab.EXE"), 3000);

    // The file that just gave 2560 now gives -1: a refused SIZE is an answer, not an error, and
    // the session goes on.
    server.SetFaults({{"size_refused", {"*"}}});
    EXPECT_EQ(client.Size("/Updates/Sizes/DATA.BIN"), -1);
    EXPECT_TRUE(client.IsConnected());
}

TEST_P(FtpClientTest, RetrieveWritesTheFileAnewByteForByte) {
    std::string content = AllByteValues(300);
    Publish("/Updates/Files/DATA.BIN", content);
    Publish("/Updates/Files/EMPTY.TXT", "");
    Publish("/Updates/Files/con spazio 100%.txt", "blank and percent");
    // Twice as long as the new content, so a file that is overwritten but not cut would keep a
    // tail of 'o'.
    local.Write("DATA.BIN", std::string(content.size() * 2, 'o')); // a longer old copy
    local.Write("EMPTY.TXT", "old");
    Connect();

    size_t mark = Mark();
    EXPECT_EQ(client.Size("/Updates/Files/DATA.BIN"), static_cast<int64_t>(content.size()));
    client.Retrieve("/Updates/Files/DATA.BIN", local.File("DATA.BIN"));
    EXPECT_TRUE(local.Read("DATA.BIN") == content) << "not the bytes served";
    // Size and Retrieve send one command each; in particular the download does not ask for the
    // size a second time.
    EXPECT_EQ(DialogueSince(mark),
              (std::vector<std::string>{"SIZE /Updates/Files/DATA.BIN", "RETR /Updates/Files/DATA.BIN"}));
    EXPECT_EQ(DataCommandsSince(mark), (std::vector<std::string>{GetParam() ? "EPSV" : "EPRT"}));
    // The download begins with -1, an unknown size, even though Size was asked just before.
    EXPECT_EQ(events.begins, (std::vector<int64_t>{-1}));
    ASSERT_FALSE(events.works.empty());
    EXPECT_EQ(events.works.back(), static_cast<int64_t>(content.size()));
    // Totals that never go back, ending at 300 times 256 = 76800 bytes.
    EXPECT_TRUE(std::is_sorted(events.works.begin(), events.works.end()));
    EXPECT_EQ(events.ends, 1);
    ASSERT_GE(events.statuses.size(), 2u);
    EXPECT_EQ(events.statuses[events.statuses.size() - 2],
              (std::pair<int, std::string>{6, "Transfer starting"}));
    EXPECT_EQ(events.statuses.back(), (std::pair<int, std::string>{7, "Transfer complete"}));

    // No data arrives for an empty file, yet the local file must exist afterwards and the text
    // "old" must be gone.
    client.Retrieve("/Updates/Files/EMPTY.TXT", local.File("EMPTY.TXT"));
    EXPECT_TRUE(std::filesystem::exists(local.File("EMPTY.TXT")));
    EXPECT_EQ(local.Read("EMPTY.TXT"), "");

    // curl works with URLs, where a blank and a percent sign need escaping; left as they are, the
    // name would be misread.
    client.Retrieve("/Updates/Files/con spazio 100%.txt", local.File("named.txt"));
    EXPECT_EQ(local.Read("named.txt"), "blank and percent");
}

TEST_P(FtpClientTest, ARefusedRetrieveRaisesTheServersReply) {
    Publish("/Updates/Files/LISTED.BIN", "shown but not served");
    // The file is there on the server's disk but is refused when asked for, as if it had vanished
    // after the listing.
    server.SetFaults({{"missing", {"LISTED.BIN"}}});
    local.Write("LISTED.BIN", "old copy");
    Connect();

    // Both paths write to the same local file; on the second round it is already gone, and that
    // must not change the error.
    for (const char* path : {"/Updates/Files/LISTED.BIN", "/Updates/Files/NOWHERE.BIN"}) {
        FtpError error = Raised([&] { client.Retrieve(path, local.File("LISTED.BIN")); });
        EXPECT_EQ(error.Reason(), FtpError::Kind::ServerReply) << path;
        EXPECT_EQ(error.Code(), 550) << path;
        EXPECT_STREQ(error.what(), "550 No such file or directory") << path;
        // The old copy was deleted before the request, and nothing came to replace it.
        EXPECT_FALSE(std::filesystem::exists(local.File("LISTED.BIN"))) << path;
    }
    // Each begin has its end on failures too, or a progress display would stay open.
    EXPECT_EQ(events.begins.size(), static_cast<size_t>(events.ends));
    EXPECT_NE(events.statuses.back().first, static_cast<int>(FtpStatusCode::Ready));
    EXPECT_EQ(client.PrintDir(), "/");
}

TEST_P(FtpClientTest, ATransferCutShortRaisesAndKeepsWhatArrived) {
    std::string content = AllByteValues(200);
    Publish("/_zip/VEL.zip", content);
    // The connection drops after 4096 of the 51200 bytes.
    server.SetFaults({{"drop_after", {{"VEL.zip", 4096}}}});
    Connect();

    FtpError error = Raised([&] { client.Retrieve("/_zip/VEL.zip", local.File("VEL.zip")); });
    EXPECT_EQ(error.Reason(), FtpError::Kind::ServerReply);
    EXPECT_EQ(error.Code(), 426);
    EXPECT_STREQ(error.what(), "426 Connection closed; transfer aborted.");
    // What stays is the head of the file as it arrived. In active mode the server's 426 can
    // reach curl before it has accepted the data connection, and then nothing arrived.
    std::string kept = local.Read("VEL.zip");
    // Compares as many bytes as were kept; an empty file passes, which active mode allows.
    EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0) << "not the head of the file";
    if (GetParam()) {
        EXPECT_EQ(kept.size(), 4096u);
    } else {
        EXPECT_LE(kept.size(), 4096u);
    }
    EXPECT_EQ(events.ends, 1);

    // The next transfer works, on the same folder as before.
    server.ClearFaults();
    // The change of folder shows that the login and the folder survive the cut, before the file is
    // fetched again.
    client.ChangeDir("/_zip");
    client.Retrieve("/_zip/VEL.zip", local.File("VEL.zip"));
    EXPECT_TRUE(local.Read("VEL.zip") == content);
    EXPECT_EQ(client.PrintDir(), "/_zip");
}

// The rest of a cut transfer comes after the bytes kept; root follows no link put in the part's
// place, and a server without REST leaves the part as it was.
TEST_P(FtpClientTest, AResumedRetrieveAppendsTheRestToThePartItKeeps) {
    std::string content = AllByteValues(200);
    Publish("/_zip/REST.zip", content);
    std::filesystem::last_write_time(server.LocalPath("/_zip/REST.zip"),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24 * 400));
    Connect();
    // Four digits for the year and two each for month, day, hour, minute and second make 14. A
    // file that does not exist gives an empty text, not an error.
    EXPECT_EQ(client.ModificationTime("/_zip/REST.zip").size(), 14u) << "YYYYMMDDHHMMSS";
    EXPECT_EQ(client.ModificationTime("/_zip/NONE.zip"), "");

    // Beyond the offset the local bytes are of another transfer: they are cut off.
    std::ofstream(local.File("REST.zip"), std::ios::binary) << content.substr(0, 5000) << "stale tail";
    events.works.clear();
    // The local file has 5010 bytes: 5000 good ones and 10 of the stale tail. It is cut back to
    // 5000, then the remaining 46200 are appended to make 51200.
    EXPECT_TRUE(client.Resume("/_zip/REST.zip", local.File("REST.zip"), 5000));
    EXPECT_TRUE(local.Read("REST.zip") == content);
    ASSERT_FALSE(events.works.empty());
    // The total includes the 5000 bytes already there, so it ends at 51200 and not at 46200.
    EXPECT_EQ(events.works.back(), static_cast<int64_t>(content.size())) << "counted from the offset";

    std::ofstream(local.File("target"), std::ios::binary) << "root's file";
    std::filesystem::remove(local.File("REST.zip"));
    std::filesystem::create_symlink(local.File("target"), local.File("REST.zip"));
    // If the link were followed, cutting at offset 5 would leave "root'" in the target. The error
    // is of the local kind, and the target keeps its text.
    EXPECT_EQ(Raised([&] { client.Resume("/_zip/REST.zip", local.File("REST.zip"), 5); }).Reason(),
              FtpError::Kind::LocalFile);
    EXPECT_EQ(local.Read("target"), "root's file");

    server.SetFaults({{"rest_refused", true}});
    // The link has to go first, or the stream on the next line would write through it into
    // "target".
    std::filesystem::remove(local.File("REST.zip"));
    std::ofstream(local.File("REST.zip"), std::ios::binary) << content.substr(0, 5000);
    // A refused restart returns false and does not raise: the caller can then choose a full
    // Retrieve, which works with the fault still on because it needs no offset.
    EXPECT_FALSE(client.Resume("/_zip/REST.zip", local.File("REST.zip"), 5000));
    EXPECT_TRUE(local.Read("REST.zip") == content.substr(0, 5000));
    client.Retrieve("/_zip/REST.zip", local.File("REST.zip"));
    EXPECT_TRUE(local.Read("REST.zip") == content) << "the session goes on";
}

TEST_P(FtpClientTest, StoreReplacesTheServersFile) {
    // Longer than the 37 bytes that replace it, so an upload that did not cut the old file would
    // show.
    Publish("/_zip/VEL.txt", std::string(5000, 'o'));
    local.Write("VEL.lst", "/srv/root/Updates/Velmar/VELMAR.EXE\r\n");
    Connect();

    size_t mark = Mark();
    client.Store(local.File("VEL.lst"), "/_zip/VEL.txt");
    std::ifstream stored(server.LocalPath("/_zip/VEL.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}),
              "/srv/root/Updates/Velmar/VELMAR.EXE\r\n");
    EXPECT_EQ(DialogueSince(mark), (std::vector<std::string>{"STOR /_zip/VEL.txt"}));
    // The size of a local file is known before an upload, so the begin says 37 here where a
    // download says -1. The count includes CR and LF, which must not be converted.
    EXPECT_EQ(events.begins, (std::vector<int64_t>{37}));
    EXPECT_EQ(events.works.back(), 37);
    EXPECT_EQ(events.statuses.back().second, "Transfer complete");

    // A local file that is missing is reported as LocalFile, so it cannot be mistaken for a
    // refusal by the server.
    FtpError missing = Raised([&] { client.Store(local.File("absent.lst"), "/_zip/VEL.txt"); });
    EXPECT_EQ(missing.Reason(), FtpError::Kind::LocalFile);
}

TEST_P(FtpClientTest, DeleteRemovesTheFileOrRaisesTheReply) {
    Publish("/_zip/VEL.zip", "archive");
    Connect();
    client.Delete("/_zip/VEL.zip");
    EXPECT_FALSE(std::filesystem::exists(server.LocalPath("/_zip/VEL.zip")));

    // Deleting the same file again raises the 550, whereas Size answers -1 for a file that is
    // missing.
    FtpError error = Raised([&] { client.Delete("/_zip/VEL.zip"); });
    EXPECT_EQ(error.Code(), 550);
    EXPECT_STREQ(error.what(), "550 No such file or directory");
}

TEST_P(FtpClientTest, AbortFromThePumpEndsATransferAndTheSessionGoesOn) {
    // Large enough that the transfer is still running at the second pump.
    Publish("/Updates/Big/BIG.BIN", "");
    // Grows the empty file to 512 MiB without writing any data; the added bytes read as zeros.
    std::filesystem::resize_file(server.LocalPath("/Updates/Big/BIG.BIN"), 512ull << 20);
    Connect();
    // Gives the client a folder other than the root, so that the return to it after the new login
    // can be seen.
    client.ChangeDir("/Updates/Velmar");
    // Waits until bytes have been reported: the abort must strike a running transfer, not the
    // command before it.
    events.onPump = [&] {
        if (!events.works.empty())
            client.Abort();
    };

    FtpError error = Raised([&] { client.Retrieve("/Updates/Big/BIG.BIN", local.File("BIG.BIN")); });
    EXPECT_EQ(error.Reason(), FtpError::Kind::Aborted);
    EXPECT_LT(std::filesystem::file_size(local.File("BIG.BIN")), 512ull << 20);
    EXPECT_EQ(events.statuses.back(), (std::pair<int, std::string>{8, "Transfer aborted"}));
    EXPECT_EQ(events.ends, 1);
    // The session still counts as connected after an abort, although the connection under it is
    // gone.
    EXPECT_TRUE(client.IsConnected());

    // curl dropped the connection; the next command logs in again, goes back to the folder and
    // asks for the size in binary mode, the type a new login does not have.
    events.onPump = nullptr;
    // The pump is emptied first, since the entries in works would make it abort the next command
    // as well.
    size_t mark = Mark();
    EXPECT_EQ(client.Size("/Updates/Velmar/Contab.EXE"), 3000);
    EXPECT_EQ(client.PrintDir(), "/Updates/Velmar");
    std::vector<std::string> dialogue = DialogueSince(mark);
    ASSERT_GE(dialogue.size(), 3u);
    EXPECT_EQ(dialogue.front(), "USER velmar");
    // The end of the dialogue shows the order: back to the folder, then the command that was asked
    // for. PWD comes from the PrintDir that follows.
    EXPECT_EQ(std::vector<std::string>(dialogue.end() - 3, dialogue.end()),
              (std::vector<std::string>{"CWD /Updates/Velmar", "SIZE /Updates/Velmar/Contab.EXE", "PWD"}));
}

// With limits of its own, the client gives up on a server that stops answering, whatever the
// call: every one ends with a time-out, and the window was served all along.
TEST_P(FtpClientTest, AServerThatStopsAnsweringEndsEveryCallWithinTheLimits) {
    using namespace std::chrono_literals;
    Publish("/Updates/Stall/BIG.BIN", AllByteValues(400));
    local.Write("VEL.lst", "list");
    // A server that takes commands and sends no replies; the RETR case uses another fault, which
    // stops in the middle of the data.
    const nlohmann::json silent = {{"silent", true}};
    struct Case {
        const char* what;
        nlohmann::json faults;
        std::function<void(FtpClient&)> call; // none: the login itself
    } cases[] = {
        {"login", silent, nullptr},
        {"CWD", silent, [](FtpClient& c) { c.ChangeDir("/Updates/Velmar"); }},
        {"LIST", silent, [](FtpClient& c) { c.List("/Updates/Velmar"); }},
        {"SIZE", silent, [](FtpClient& c) { c.Size("/Updates/Stall/BIG.BIN"); }},
        {"STOR", silent, [&](FtpClient& c) { c.Store(local.File("VEL.lst"), "/_zip/VEL.txt"); }},
        {"RETR stalled",
         {{"stall_after", {{"BIG.BIN", 4096}}}},
         [&](FtpClient& c) { c.Retrieve("/Updates/Stall/BIG.BIN", local.File("BIG.BIN")); }},
    };
    for (const Case& c : cases) {
        // Declared before the client, whose handlers point into it.
        EventLog log;
        // Each limit alone: the login under the connect limit, a session under way under the stall limit.
        FtpClient limited(log.Events(),
                          c.call ? platform::NetworkLimits{60s, 400ms} : platform::NetworkLimits{400ms, 60s});
        // Shared by both kinds of case: a plain step before the fault, or the very call that is
        // tested.
        auto connect = [&] {
            limited.Connect(server.Host(), server.FtpPort(), server.User(), server.Password(), GetParam());
        };
        // A session has to be logged in before the server falls silent, or it would be the login
        // that stalls. The case without a call does the reverse and logs in only once the fault is
        // on.
        if (c.call)
            connect();
        server.SetFaults(c.faults);
        FtpError error = Raised([&] { c.call ? c.call(limited) : connect(); });
        EXPECT_EQ(error.Reason(), FtpError::Kind::TimedOut) << c.what << ": " << error.what();
        EXPECT_EQ(std::string(error.what())
                      .find("Tempo esaurito in attesa del server 127.0.0.1:" +
                            std::to_string(server.FtpPort()) + " ("),
                  0u)
            << c.what << ": " << error.what();
        // The stall limit is reported with its value, 400 ms; the connect limit is reported with
        // curl's own words.
        std::string detail = c.call ? "(nessun dato per 400 ms)" : "(curl: ";
        EXPECT_NE(std::string(error.what()).find(detail), std::string::npos)
            << c.what << ": " << error.what();
        // A time-out ends the session, unlike Abort, after which the client still counts as
        // connected.
        EXPECT_FALSE(limited.IsConnected()) << c.what;
        EXPECT_EQ(log.statuses.back().first, static_cast<int>(FtpStatusCode::Disconnected)) << c.what;
        // The pump must run while the client waits, or the window would freeze for the length of
        // the limit.
        EXPECT_GT(log.pumps, 0) << c.what;
        // The next case starts with a login on the same server, which has to answer again.
        server.ClearFaults();
    }
    if (!GetParam())
        return;
    // What arrived before the stall stays, as after any transfer cut short.
    EXPECT_EQ(local.Read("BIG.BIN"), AllByteValues(400).substr(0, 4096));
}

TEST_P(FtpClientTest, ACallFromInsideAnEventIsRefusedNotNested) {
    Connect();
    // The number of entries without interference, to show below that the refused call did not
    // disturb the listing.
    size_t entries = client.List("/Updates/Velmar").size();
    std::vector<FtpError::Kind> refusals;
    // Tries the nested call at the first pump only. The error is caught right here, because an
    // exception that leaves the pump would end the listing.
    events.onPump = [&] {
        if (refusals.empty()) {
            try {
                client.PrintDir();
            } catch (const FtpError& error) {
                refusals.push_back(error.Reason());
            }
        }
    };
    size_t mark = Mark();
    EXPECT_EQ(client.List("/Updates/Velmar").size(), entries);
    EXPECT_EQ(refusals, (std::vector<FtpError::Kind>{FtpError::Kind::Refused}));
    // No PWD in the dialogue: the nested call was turned away before anything was sent.
    EXPECT_EQ(DialogueSince(mark), (std::vector<std::string>{"LIST /Updates/Velmar"}));
}

TEST_P(FtpClientTest, WhatThePumpRaisesEndsTheCommandAndReachesTheCaller) {
    Connect();
    // Not an FtpError, so the client must pass on a foreign type unchanged and not wrap it.
    events.onPump = [] { throw std::logic_error("from the window"); };
    EXPECT_THROW(client.Retrieve("/Updates/Velmar/Contab.EXE", local.File("Contab.EXE")), std::logic_error);
    // The end is reported even when the handler itself broke off the transfer.
    EXPECT_EQ(events.ends, 1);

    events.onPump = nullptr;
    // The same client downloads the whole file afterwards, so nothing of the broken command is
    // left in the way.
    client.Retrieve("/Updates/Velmar/Contab.EXE", local.File("Contab.EXE"));
    EXPECT_EQ(std::filesystem::file_size(local.File("Contab.EXE")), 3000u);
}

TEST_P(FtpClientTest, QuitSaysGoodbyeAndLaterCommandsAreRefused) {
    Connect();
    size_t mark = Mark();
    client.Quit();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(DialogueSince(mark), (std::vector<std::string>{"QUIT"}));
    std::vector<int> codes = events.Codes();
    // Only the last two codes are compared; those of the login come before them.
    EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), (std::vector<int>{3, 4}));
    EXPECT_EQ(Raised([&] { client.PrintDir(); }).Reason(), FtpError::Kind::Refused);
    client.Quit(); // nothing to do
}

TEST_P(FtpClientTest, APathWithALineEndNeverReachesTheServer) {
    Connect();
    size_t mark = Mark();
    // A line end closes an FTP command, so the first path would send a second line, "DELE
    // /Updates/Velmar/Contab.EXE". A lone LF has to be refused too, as in the second path.
    for (const std::string& path :
         {std::string("/_zip/x\r\nDELE /Updates/Velmar/Contab.EXE"), std::string("/_zip/x\nRMD /Updates")}) {
        EXPECT_EQ(Raised([&] { client.Delete(path); }).Reason(), FtpError::Kind::Refused);
        EXPECT_EQ(Raised([&] { client.ChangeDir(path); }).Reason(), FtpError::Kind::Refused);
    }
    // A path that does not start at the root is refused in the same way, before anything is sent.
    EXPECT_EQ(Raised([&] { client.Size("Updates/Velmar/Contab.EXE"); }).Reason(), FtpError::Kind::Refused);
    // The count has not moved since the login: none of the refused calls sent even a harmless
    // command.
    EXPECT_EQ(server.Commands().size(), mark);
    EXPECT_TRUE(std::filesystem::exists(server.LocalPath("/Updates/Velmar/Contab.EXE")));
}

TEST(FtpClient, AServerThatWentAwayEndsTheSession) {
    EventLog events;
    FtpClient client(events.Events());
    {
        // Lives only in this block, so the server stops while the client still believes it is
        // logged in.
        UpdateServerSandbox server;
        client.Connect(server.Host(), server.FtpPort(), server.User(), server.Password(), true);
    }
    FtpError error = Raised([&] { client.PrintDir(); });
    EXPECT_EQ(error.Reason(), FtpError::Kind::Connection);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(events.statuses.back().first, static_cast<int>(FtpStatusCode::Disconnected));
    // The first call met the dead connection and ended the session; this one is refused because
    // there is no session any more.
    EXPECT_EQ(Raised([&] { client.PrintDir(); }).Reason(), FtpError::Kind::Refused);
}

TEST(FtpClient, ASilentServerStillGetsThePumpAndCanBeAborted) {
    SilentListener silent;
    EventLog events;
    FtpClient client(events.Events());
    events.onPump = [&] {
        // Aborts at the fifth pump; the check for exactly 5 below also shows that no pump runs
        // after the abort.
        if (events.pumps == 5)
            client.Abort();
    };
    FtpError error = Raised([&] { client.Connect("127.0.0.1", silent.Port(), "velmar", "secret", true); });
    EXPECT_EQ(error.Reason(), FtpError::Kind::Aborted);
    EXPECT_EQ(events.pumps, 5);
    EXPECT_FALSE(client.IsConnected());
    // The codes 2 and 7 of a successful login are absent.
    EXPECT_EQ(events.Codes(), (std::vector<int>{1, 8, 4}));
}

// The failures an operator meets most read in Italian, naming the server, with curl's own
// words kept for support; the password is in none of them.
TEST(FtpClient, CommonFailuresReadInItalianWithCurlsOwnText) {
    using namespace std::chrono_literals;
    int closedPort;
    {
        SilentListener closed; // the port is free again once it closes
        // Remembered after the listener is gone: nothing listens there now, so the system refuses
        // a connection at once and no time limit is involved.
        closedPort = closed.Port();
    }
    SilentListener silent;
    // The name under ".invalid" belongs to a domain reserved for names that never resolve, so the
    // lookup must fail on any network.
    struct Case {
        std::string host;
        int port;
        FtpError::Kind kind;
        std::string expected;
    } cases[] = {
        {"127.0.0.1", closedPort, FtpError::Kind::Connection,
         "Connessione rifiutata dal server 127.0.0.1:" + std::to_string(closedPort) +
             " (curl: Failed to connect to 127.0.0.1"},
        {"nessun-server.invalid", 2121, FtpError::Kind::Connection,
         "Nome del server nessun-server.invalid:2121 non trovato (curl: "},
        // The kernel takes the connection and nobody greets: the connect limit ends the wait.
        {"127.0.0.1", silent.Port(), FtpError::Kind::TimedOut,
         "Tempo esaurito in attesa del server 127.0.0.1:" + std::to_string(silent.Port()) + " (curl: "},
    };
    for (const Case& c : cases) {
        // Built without handlers: a client needs nobody to listen to its events. The short connect
        // limit keeps the case of the silent server quick.
        FtpClient client({}, platform::NetworkLimits{300ms, 60s});
        FtpError error = Raised([&] { client.Connect(c.host, c.port, "velmar", "secret", true); });
        EXPECT_EQ(error.Reason(), c.kind) << error.what();
        // Compared from the start, and each expected text ends inside curl's part, so the rest of
        // curl's wording may differ.
        EXPECT_EQ(std::string(error.what()).find(c.expected), 0u) << error.what();
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
}

// FTP over TLS, as UpdateServerFtps asks for it: AUTH TLS before the login, PROT P before any
// data connection, against a server that takes no session in the clear; passive also when
// active mode is asked for.
TEST(FtpClientTls, ProtectsTheLoginAndEveryTransfer) {
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--ftps"};
    UpdateServerSandbox server(options);
    TempDir local;
    std::string content = AllByteValues(2000);
    std::ofstream(server.LocalPath("/Updates/Velmar/DATA.BIN"), std::ios::binary) << content;
    // The sandbox's own CA file is given as trusted, since its certificate must be accepted for
    // the login to go ahead.
    platform::FtpTls tls{true, {server.CaFile(), {}}};
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // Counted by hand, because these tests do not use the fixture; the server serves both
        // rounds and its recording goes on growing.
        size_t mark = server.Commands().size();
        FtpClient client;
        client.Connect(server.Host(), server.FtpPort(), server.User(), server.Password(), passive, tls);
        // Holds in the round that asked for active mode too, so a caller cannot take its own
        // argument for the mode in use.
        EXPECT_TRUE(client.IsPassive());
        EXPECT_EQ(client.Size("/Updates/Velmar/DATA.BIN"), static_cast<int64_t>(content.size()));
        client.Retrieve("/Updates/Velmar/DATA.BIN", local.File("DATA.BIN"));
        EXPECT_TRUE(local.Read("DATA.BIN") == content) << "not the bytes served";
        EXPECT_FALSE(client.List("/Updates/Velmar").empty());
        local.Write("UP.TXT", "stored over TLS");
        client.Store(local.File("UP.TXT"), "/_zip/UP.TXT");
        EXPECT_EQ(Read(server.LocalPath("/_zip/UP.TXT")), "stored over TLS");
        client.Quit();

        std::vector<std::string> verbs;
        std::vector<RecordedCommand> commands = server.Commands();
        for (size_t i = mark; i < commands.size(); ++i)
            verbs.push_back(commands[i].cmd + (commands[i].arg.empty() ? "" : " " + commands[i].arg));
        // Gives the position of the first match, or the size of the list if there is none. A
        // missing "PROT P" is thus larger than the position of the data command and fails the
        // check.
        auto at = [&](const std::string& verb) {
            return std::find(verbs.begin(), verbs.end(), verb) - verbs.begin();
        };
        // EPRT and PORT come with arguments, so they are matched by their beginning; rfind with
        // position 0 looks nowhere else.
        auto firstData = std::find_if(verbs.begin(), verbs.end(), [](const std::string& verb) {
            return verb == "EPSV" || verb == "PASV" || verb.rfind("EPRT", 0) == 0 ||
                   verb.rfind("PORT", 0) == 0;
        });
        // Fatal, because the iterator is dereferenced below.
        ASSERT_NE(firstData, verbs.end());
        EXPECT_EQ(verbs.front(), "AUTH TLS") << "the first command asks for TLS";
        EXPECT_LT(at("AUTH TLS"), at("USER " + server.User()));
        EXPECT_LT(at("PROT P"), firstData - verbs.begin()) << "the data connections are protected";
        EXPECT_TRUE(*firstData == "EPSV" || *firstData == "PASV") << *firstData;
        // PROT C would put the data connections back in the clear.
        EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "PROT C"), 0);
    }
}

// Listings, uploads and downloads in any order and many in a row on one session, against servers
// that take a protected data connection only when it resumes the control connection's TLS
// session: the sandbox, and vsftpd as it comes (require_ssl_reuse=YES) when it can run here.
TEST(FtpClientTls, EveryDataConnectionResumesTheControlConnectionsSession) {
    struct Server {
        std::string name, host, user, password, caFile, root, upload;
        int port;
    };
    std::vector<Server> servers;
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--ftps", "--tls-reuse", "required"};
    UpdateServerSandbox sandbox(options);
    servers.push_back({"sandbox", sandbox.Host(), sandbox.User(), sandbox.Password(), sandbox.CaFile(),
                       sandbox.Root(), "/_zip", sandbox.FtpPort()});
    // A pointer, because the server is made only where it can run; it stays outside the block so
    // that it is still up during the loop.
    std::unique_ptr<VsftpdServer> vsftpd;
    if (VsftpdServer::Unavailable().empty()) {
        vsftpd = std::make_unique<VsftpdServer>();
        servers.push_back({"vsftpd", vsftpd->Host(), vsftpd->User(), vsftpd->Password(), vsftpd->CaFile(),
                           vsftpd->Root(), "/up", vsftpd->Port()});
    } else {
        // Printed by hand: GTEST_SKIP would leave the whole test and with it the round against the
        // sandbox.
        std::cout << "[ SKIPPED  ] vsftpd: " << VsftpdServer::Unavailable() << std::endl;
    }

    TempDir local;
    std::string content = AllByteValues(3000);
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        // Written into the server's root folder on disk, so no upload comes before the first
        // listing.
        std::ofstream(server.root + "/DATA.BIN", std::ios::binary) << content;
        FtpClient client;
        client.Connect(server.host, server.port, server.user, server.password, true,
                       {true, {server.caFile, {}}});
        // The order that failed: a download after a listing and an upload; then more of each.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<std::string> listing = client.List("/");
            EXPECT_TRUE(std::any_of(listing.begin(), listing.end(), [](const std::string& line) {
                return line.find("DATA.BIN") != std::string::npos;
            }));
            std::string name = "UP" + std::to_string(round) + ".BIN";
            // Drops as many bytes as the round's number: 768000 in round 0, 767996 in round 4.
            // Each upload differs, so content of another round would be noticed.
            local.Write(name, content.substr(round));
            client.Store(local.File(name), server.upload + "/" + name);
            client.Retrieve("/DATA.BIN", local.File("DATA.BIN"));
            EXPECT_TRUE(local.Read("DATA.BIN") == content) << "not the bytes served";
            // The same name again, right after a download, so uploads are tried after both other
            // kinds of transfer.
            client.Store(local.File(name), server.upload + "/" + name);
            // Reads back what the server stored, under another local name so that it cannot be
            // confused with the file that was sent.
            client.Retrieve(server.upload + "/" + name, local.File("BACK.BIN"));
            EXPECT_TRUE(local.Read("BACK.BIN") == content.substr(round)) << "not the bytes stored";
        }
        client.Quit();
    }
}

// A server that refuses a protected data connection answers 522; the operator reads why in
// Italian, the server's words kept, and the session goes on.
TEST(FtpClientTls, ARefusedDataConnectionIsExplained) {
    UpdateServerSandbox::Options options;
    // Makes the sandbox turn down every protected data connection, while the control connection
    // and the login work as usual.
    options.extraOptions = {"--ftps", "--tls-reuse", "refused"};
    UpdateServerSandbox server(options);
    TempDir local;
    local.Write("UP.TXT", "never stored");
    FtpClient client;
    client.Connect(server.Host(), server.FtpPort(), server.User(), server.Password(), true,
                   {true, {server.CaFile(), {}}});
    // Compared as a whole: the explanation comes first and the server's reply, with its code 522,
    // stands in brackets at the end.
    const std::string expected =
        "Il server FTP " + server.Host() + ":" + std::to_string(server.FtpPort()) +
        " ha rifiutato la connessione dati protetta (FTP su TLS): il server richiede "
        "il riuso della sessione TLS della connessione di controllo su ogni "
        "connessione dati, e questa non l'ha ripresa (522 SSL connection failed: "
        "session reuse required)";
    // Each kind of transfer opens its data connection through a different call, and all three must
    // give the same explanation.
    std::vector<std::pair<std::string, std::function<void()>>> transfers = {
        {"listing", [&] { client.List("/Updates/Velmar"); }},
        {"download", [&] { client.Retrieve("/Updates/Velmar/Release.txt", local.File("Release.txt")); }},
        {"upload", [&] { client.Store(local.File("UP.TXT"), "/_zip/UP.TXT"); }},
    };
    for (const auto& [what, transfer] : transfers) {
        FtpError error = Raised(transfer);
        EXPECT_EQ(error.Reason(), FtpError::Kind::ServerReply) << what;
        EXPECT_EQ(error.Code(), 522) << what;
        EXPECT_EQ(error.what(), expected) << what;
        // The next transfer in the list uses this same session, so a refusal must not close it.
        EXPECT_TRUE(client.IsConnected()) << what;
    }
    EXPECT_EQ(client.PrintDir(), "/");
}

// A server that cannot show a certificate for its name from a trusted CA, or that offers no
// TLS at all, is refused before the login: the password never travels.
TEST(FtpClientTls, AServerThatCannotProveItselfIsRefusedBeforeTheLogin) {
    UpdateServerSandbox::Options otherName, tlsOnly;
    // The CA of this server is trusted in its case, so the name in the certificate is the only
    // thing left to object to.
    otherName.extraOptions = {"--ftps", "--certificate-name", "aggiornamenti.altro-server.test"};
    tlsOnly.extraOptions = {"--ftps"};
    UpdateServerSandbox forOtherName(otherName);
    UpdateServerSandbox untrusted(tlsOnly);
    UpdateServerSandbox clear;
    struct Case {
        // A reference, so that the commands read after the attempt are those of the server that
        // was tried.
        const UpdateServerSandbox& server;
        std::string trustedCa;
        std::string expected;
    } cases[] = {
        {forOtherName, forOtherName.CaFile(), "è intestato a un altro nome"},
        {untrusted, "", "non è attendibile"},
        {clear, clear.CaFile(), "non accetta la connessione protetta (FTP su TLS, AUTH TLS)"},
    };
    for (const Case& c : cases) {
        FtpClient client;
        FtpError error = Raised([&] {
            client.Connect(c.server.Host(), c.server.FtpPort(), c.server.User(), "s3greta", true,
                           {true, {c.trustedCa, {}}});
        });
        std::string text = error.what();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // Host and port have to be in the message, so the operator can tell which server was
        // refused.
        EXPECT_NE(text.find(c.server.Host() + ":" + std::to_string(c.server.FtpPort())), std::string::npos)
            << text;
        EXPECT_FALSE(client.IsConnected());
        // Each server is new and sees one attempt, so its whole recording can be searched without
        // a mark.
        for (const RecordedCommand& command : c.server.Commands())
            EXPECT_TRUE(command.cmd != "USER" && command.cmd != "PASS") << text;
    }
}

TEST(FtpDialogue, PairsEachCommandWithItsReplies) {
    FtpDialogue dialogue;
    // Comes before any command was sent, so it counts as the greeting and not as a reply to
    // something.
    dialogue.Received("220 ready\r\n");
    dialogue.Sent("PASS secret\r\n");
    dialogue.Received("230 in\r\n");
    dialogue.Sent("PWD\r\n");
    // Chunks that split lines, a multi-line reply and a line curl makes up itself.
    dialogue.Received("257-\"/Up");
    // Completes the line begun in the chunk before. "257-" opens a reply of several lines, which
    // runs until a line with "257" and a blank; the line after that has no reply code and must
    // stay out of the text.
    dialogue.Received("dates\" first\r\n 2nd line\r\n257 end\r\nContent-Length: 3\r\n");
    dialogue.Sent("RETR /x\r\n");
    // Two replies to one command: 150 only announces the transfer, so the later 226 is what
    // ReplyTo and LastReply give.
    dialogue.Received("150 opening\r\n226 done\r\n");

    EXPECT_TRUE(dialogue.Greeted());
    // Looked up by the verb alone, although the command was sent with an argument.
    EXPECT_EQ(dialogue.ReplyTo("PASS").code, 230);
    platform::FtpReply pwd = dialogue.ReplyTo("PWD");
    EXPECT_EQ(pwd.code, 257);
    EXPECT_EQ(pwd.text, "257-\"/Updates\" first\r\n 2nd line\r\n257 end");
    EXPECT_EQ(dialogue.ReplyTo("RETR").text, "226 done");
    EXPECT_EQ(dialogue.LastReply().code, 226);
    // A command that was never sent gives code 0, which no server reply uses.
    EXPECT_EQ(dialogue.ReplyTo("CWD").code, 0);

    std::string folder;
    EXPECT_TRUE(platform::QuotedFolder(pwd.text, folder));
    EXPECT_EQ(folder, "/Updates");
    // Only the first line is searched for the closing quote; the complete pair on the second line
    // does not count.
    EXPECT_FALSE(platform::QuotedFolder("257 \"unterminated\r\n257 \"x\"", folder));
    // An empty name between the quotes is a valid answer: the result is true and the earlier
    // "/Updates" is overwritten.
    EXPECT_TRUE(platform::QuotedFolder("257 \"\" is it", folder));
    EXPECT_EQ(folder, "");
}

} // namespace
