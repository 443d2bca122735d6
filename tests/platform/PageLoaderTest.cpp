/*
 * Runs PageLoader against a real HTTPS server started as a child process on loopback. The fixture
 * keeps one server for the whole suite. Tests steer it through a faults file, build addresses with
 * PackingAddress, and compare what the loader reports with the command log and the served tree.
 * That log keeps growing from test to test, so a test that counts requests takes the count first
 * and compares against it. Expected error texts are Italian and are matched in part, since curl's
 * own wording follows them.
 */
#include "platform/PageLoader.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using platform::PageLoader;
using platform::PageOutcome;
using platform::PageTrust;
using platform::ReadyState;

namespace {

// The sandbox update server (tools/update-server) on free loopback ports, for the lifetime of
// the object; it stops by itself should the test process die.
class UpdateServer {
public:
    // Starts the child, then polls for its ready file every 50 ms, at most 300 times, which gives
    // the 15 s named in the last error. The object is usable only once that file has parsed,
    // because the accessors read the ports and paths from it.
    explicit UpdateServer(const std::vector<std::string>& options = {}) {
        std::filesystem::create_directory(m_dir.File("root"));
        std::vector<std::string> args = {DEBIAN_PYTHON,    UPDATE_SERVER_SCRIPT,
                                         "--user",         "velmar",
                                         "--password",     "velmar",
                                         "--ready-file",   m_dir.File("ready.json"),
                                         "--root",         m_dir.File("root"),
                                         "--command-log",  m_dir.File("commands.jsonl"),
                                         "--control",      m_dir.File("faults.json"),
                                         "--idle-seconds", "300"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must be complete before this loop
        // and stay unchanged until the spawn; a later insert could move the strings.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Its log (a client that hangs up makes it print a trace) goes to a file, not into ours.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                         0644);
        // posix_spawn takes argv[0] as a path without searching PATH, and returns its error number
        // instead of setting errno.
        int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start the update server");
        for (int i = 0; i < 300; ++i) {
            // With WNOHANG the call gives 0 while the child runs and its pid once it has ended.
            // That also reaps it, so m_pid is cleared lest Stop signal a number the system may
            // have given to another process.
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("the update server ended at start: " + m_dir.Read("stderr.txt"));
            }
            if (std::filesystem::exists(m_dir.File("ready.json"))) {
                // With exceptions turned off, a file caught half written parses to a discarded
                // value, and the next round reads it again.
                m_ready = nlohmann::json::parse(m_dir.Read("ready.json"), nullptr, false);
                if (!m_ready.is_discarded())
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A constructor that throws never gets its destructor run, so the child has to be ended
        // here.
        Stop();
        throw std::runtime_error("the update server did not start within 15 s");
    }
    ~UpdateServer() { Stop(); }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string CaFile() const { return m_ready.at("ca_file"); }
    std::string ServerRootPath() const { return m_ready.at("server_root_path"); }
    // A file of the served tree by its FTP path.
    std::string Served(const std::string& ftpPath) const { return m_dir.File("root" + ftpPath); }

    std::string PackingAddress(const std::string& code, int tick) const {
        return "https://127.0.0.1:" + std::to_string(m_ready.at("https_port").get<int>()) +
               "/_bin/_DoZipFromList.php?list=" + code + "&datetime=" + std::to_string(tick);
    }

    // The HTTPS requests received so far, by their path and query.
    std::vector<std::string> PagesRequested() const {
        std::vector<std::string> pages;
        // If there is no log yet, the stream fails to open, the loop does not run and the list is
        // empty.
        std::ifstream in(m_dir.File("commands.jsonl"));
        for (std::string line; std::getline(in, line);) {
            nlohmann::json command = nlohmann::json::parse(line);
            if (command.at("via") == "https")
                pages.push_back(command.at("arg"));
        }
        return pages;
    }

    // Written whole and renamed into place, as the server expects.
    void SetFaults(const nlohmann::json& switches) const {
        // The given object replaces all earlier switches rather than adding to them, so an empty
        // object clears them. Both names lie in one folder, so the rename swaps the file in a
        // single step and a reader finds either the old text or the new.
        m_dir.Write("faults.json.tmp", switches.dump());
        std::filesystem::rename(m_dir.File("faults.json.tmp"), m_dir.File("faults.json"));
    }

private:
    // Asks with SIGTERM, waits up to 100 times 20 ms, so 2 s, then kills and reaps. Clearing m_pid
    // makes a second call do nothing. The guard matters because kill with 0 or -1 would signal the
    // whole process group, or every process the user may signal.
    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The destructor's body stops the server before any member is destroyed, so this folder
    // outlives the process that writes into it.
    TempDir m_dir;
    pid_t m_pid = -1;
    nlohmann::json m_ready;
};

// One server for the suite: starting it takes longer than the tests themselves.
class PageLoaderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<UpdateServer>();
        // The temporary streams are closed at the end of their statements, so both files are
        // complete before a test runs. The list VEL.txt names the program by the server's root
        // path and ends its line with CRLF.
        std::ofstream(s_server->Served("/Updates/Velmar/PROG.EXE")) << "program";
        std::ofstream(s_server->Served("/_zip/VEL.txt"))
            << s_server->ServerRootPath() << "/Updates/Velmar/PROG.EXE\r\n";
    }
    // Ends the server while the test program is still running normally, instead of leaving it to
    // the destruction of statics.
    static void TearDownTestSuite() { s_server.reset(); }
    // Clears whatever the test before left switched on, even if a failed ASSERT made it return
    // early.
    void SetUp() override { s_server->SetFaults(nlohmann::json::object()); }

    static std::unique_ptr<UpdateServer> s_server;
};

std::unique_ptr<UpdateServer> PageLoaderTest::s_server;

} // namespace

TEST_F(PageLoaderTest, LoadsThePackingPageWhileThePumpRunsAndRefusesANestedLoad) {
    // The delay keeps the page pending long enough for the pump to be called more than once.
    s_server->SetFaults({{"pack_delay", 0.3}});
    PageLoader loader(PageTrust{s_server->CaFile(), {}});
    std::string address = s_server->PackingAddress("VEL", 1);
    int pumps = 0;
    bool alwaysBusy = true;
    bool neverComplete = true;
    // Starts as the outcome not expected, so a pump that never ran cannot satisfy the check for
    // Refused below.
    PageOutcome nested = PageOutcome::Loaded;
    auto pump = [&] {
        ++pumps;
        // Both flags are folded with &&, so a single call that sees the wrong state leaves them
        // false for good. The check for at least two pumps keeps them from passing without having
        // been tested.
        alwaysBusy = alwaysBusy && loader.Busy();
        neverComplete = neverComplete && loader.State() != ReadyState::Complete;
        if (pumps == 1)
            nested = loader.Navigate(s_server->PackingAddress("OTHER", 2), {});
    };

    PageOutcome outcome = loader.Navigate(address, pump);

    ASSERT_EQ(outcome, PageOutcome::Loaded) << loader.Error();
    EXPECT_EQ(loader.Status(), 200);
    EXPECT_FALSE(loader.Body().empty());
    EXPECT_EQ(loader.State(), ReadyState::Complete);
    EXPECT_FALSE(loader.Busy());
    EXPECT_EQ(loader.LocationUrl(), address);
    EXPECT_TRUE(loader.Error().empty());
    EXPECT_TRUE(std::filesystem::exists(s_server->Served("/_zip/VEL.zip")));
    EXPECT_GE(pumps, 2);
    EXPECT_TRUE(alwaysBusy);
    EXPECT_TRUE(neverComplete);
    EXPECT_EQ(nested, PageOutcome::Refused);
    // The log holds path and query only, so scheme, host and port are cut off. The last entry
    // being the outer page shows that the refused address was not requested after it.
    EXPECT_EQ(s_server->PagesRequested().back(), address.substr(address.find("/_bin")));
}

TEST_F(PageLoaderTest, TheSameAddressAgainAndARefreshAreNewRequests) {
    PageLoader loader(PageTrust{s_server->CaFile(), {}});
    std::string address = s_server->PackingAddress("VEL", 7);
    size_t before = s_server->PagesRequested().size();

    ASSERT_EQ(loader.Navigate(address, {}), PageOutcome::Loaded) << loader.Error();
    // With the archive gone, only a request that reaches the server can bring it back; a loader
    // that answered from a cache would leave it missing.
    std::filesystem::remove(s_server->Served("/_zip/VEL.zip"));
    ASSERT_EQ(loader.Navigate(address, {}), PageOutcome::Loaded) << loader.Error();
    EXPECT_TRUE(std::filesystem::exists(s_server->Served("/_zip/VEL.zip")));
    ASSERT_EQ(loader.Refresh({}), PageOutcome::Loaded) << loader.Error();

    std::vector<std::string> pages = s_server->PagesRequested();
    ASSERT_EQ(pages.size(), before + 3);
    // Navigate twice and Refresh once make three entries, and Refresh, which is given no address,
    // must have repeated the last one.
    for (size_t i = before; i < pages.size(); ++i)
        EXPECT_EQ(pages[i], address.substr(address.find("/_bin")));
}

TEST_F(PageLoaderTest, AnErrorPageIsLoadedWithItsStatus) {
    PageLoader loader(PageTrust{s_server->CaFile(), {}});

    // Loaded means that an answer arrived, not that it was a good one: a caller has to look at
    // Status() to tell a 404 from the page it wanted.
    EXPECT_EQ(loader.Navigate(s_server->PackingAddress("NOLIST", 1), {}), PageOutcome::Loaded)
        << loader.Error();
    EXPECT_EQ(loader.Status(), 404);
    EXPECT_EQ(loader.State(), ReadyState::Complete);
}

TEST_F(PageLoaderTest, OnlyVerifiedHttpsIsLoaded) {
    std::string address = s_server->PackingAddress("VEL", 1);
    std::string plain = "http" + address.substr(5);
    struct Case {
        const char* what;
        PageTrust trust;
        std::string address;
        const char* errorPart;
    };
    const std::vector<Case> cases = {
        {"server CA not trusted", {}, address, "certificato del server"},
        {"trusted CA file missing", {s_server->CaFile() + ".missing", {}}, address, ".missing"},
        {"plain http", {s_server->CaFile(), {}}, plain, "https"},
        {"local file", {s_server->CaFile(), {}}, "file:///etc/passwd", "https"},
    };
    for (const Case& c : cases) {
        size_t before = s_server->PagesRequested().size();
        PageLoader loader(c.trust);
        EXPECT_EQ(loader.Navigate(c.address, {}), PageOutcome::Failed) << c.what;
        // The text must point to the cause meant by the case, so that a failure for some other
        // reason does not pass.
        EXPECT_NE(loader.Error().find(c.errorPart), std::string::npos) << c.what << ": " << loader.Error();
        EXPECT_EQ(loader.Status(), 0) << c.what;
        EXPECT_NE(loader.State(), ReadyState::Complete) << c.what;
        EXPECT_FALSE(loader.Busy()) << c.what;
        // An unchanged count shows the load was given up before any request went out, not merely
        // that its answer was thrown away.
        EXPECT_EQ(s_server->PagesRequested().size(), before) << c.what;
    }
}

TEST_F(PageLoaderTest, TheGivenCaIsTrustedBesideTheSystemOnes) {
    UpdateServer other;
    std::string ours = s_server->PackingAddress("VEL", 1);
    std::string theirs = other.PackingAddress("VEL", 1);

    // The other server's CA stands for the system's bundle.
    PageLoader both(PageTrust{s_server->CaFile(), other.CaFile()});
    EXPECT_EQ(both.Navigate(ours, {}), PageOutcome::Loaded) << both.Error();
    EXPECT_EQ(both.Navigate(theirs, {}), PageOutcome::Loaded) << both.Error();

    PageLoader systemOnly(PageTrust{s_server->CaFile(), {}});
    EXPECT_EQ(systemOnly.Navigate(ours, {}), PageOutcome::Loaded) << systemOnly.Error();
    // The same address loaded with both CAs given, so the second field is what made the
    // difference, and the first server's CA does not vouch for the other.
    EXPECT_EQ(systemOnly.Navigate(theirs, {}), PageOutcome::Failed);
}

TEST_F(PageLoaderTest, StopFromThePumpEndsAPageThatNeverCompletes) {
    s_server->SetFaults({{"pack_delay", "never"}});
    PageLoader loader(PageTrust{s_server->CaFile(), {}});
    int pumps = 0;
    auto pump = [&] {
        // Stop is called from inside Navigate's own wait. The exact count of 5 below demands that
        // the loader return without calling the pump once more.
        if (++pumps == 5)
            loader.Stop();
        if (pumps == 200) // a loader that ignores Stop() ends here, and fails below
            s_server->SetFaults(nlohmann::json::object());
    };

    EXPECT_EQ(loader.Navigate(s_server->PackingAddress("VEL", 3), pump), PageOutcome::Stopped);
    EXPECT_EQ(pumps, 5);
    EXPECT_FALSE(loader.Busy());
    EXPECT_NE(loader.State(), ReadyState::Complete);
    EXPECT_FALSE(loader.Error().empty());

    s_server->SetFaults(nlohmann::json::object());
    // A stopped load leaves the loader usable, and Refresh still knows the address that was
    // interrupted.
    EXPECT_EQ(loader.Refresh({}), PageOutcome::Loaded) << loader.Error();
    EXPECT_EQ(loader.Status(), 200);
}

namespace {

// A loopback port nobody listens on any more.
int ClosedPort() {
    // The address is zeroed, so bind gets port 0 and the kernel picks a free one, which
    // getsockname reads back. listen is never called, so a connection to that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// A server that takes the connection and never shakes hands, or that begins its answer and then
// falls silent, is given up within the loader's limits; a page that takes its time before it
// begins to answer (the packing page builds its archive first) is waited for.
TEST_F(PageLoaderTest, AServerThatStopsAnsweringEndsTheLoadWithinTheLimits) {
    using namespace std::chrono_literals;
    std::string address = s_server->PackingAddress("VEL", 5);
    std::string server = address.substr(8, address.find("/_bin") - 8);
    struct Case {
        const char* what;
        nlohmann::json faults;
        // The first limit covers the handshake, the second the silence within an answer. The
        // failing cases set the other limit to 60 s, so only the one under test can end the load.
        // The last case shares its limits with the stalled one and still loads, because the
        // silence is not counted before the answer begins.
        platform::NetworkLimits limits;
        PageOutcome outcome;
        std::string error;
    } cases[] = {
        {"no handshake",
         {{"silent", true}},
         {300ms, 60s},
         PageOutcome::Failed,
         "Tempo esaurito in attesa del server " + server + " (curl: "},
        {"answer stalls",
         {{"stall_after", {{"_DoZipFromList.php", 10}}}},
         {60s, 300ms},
         PageOutcome::Failed,
         "Tempo esaurito in attesa del server " + server + " (nessun dato per 300 ms)"},
        {"slow to begin", {{"pack_delay", 1.0}}, {60s, 300ms}, PageOutcome::Loaded, ""},
    };
    for (const Case& c : cases) {
        s_server->SetFaults(c.faults);
        PageLoader loader(PageTrust{s_server->CaFile(), {}}, c.limits);
        int pumps = 0;
        EXPECT_EQ(loader.Navigate(address, [&] { ++pumps; }), c.outcome) << c.what << ": " << loader.Error();
        EXPECT_NE(loader.Error().find(c.error), std::string::npos) << c.what << ": " << loader.Error();
        // The pump has to keep running during the wait, also when the server sends nothing at all.
        EXPECT_GT(pumps, 0) << c.what;
        EXPECT_FALSE(loader.Busy()) << c.what;
        s_server->SetFaults(nlohmann::json::object());
    }
}

// The failures an operator meets most read in Italian, naming the server, with curl's own words
// kept for support.
TEST_F(PageLoaderTest, CommonFailuresReadInItalianWithCurlsOwnText) {
    std::string address = s_server->PackingAddress("VEL", 6);
    // The search for the colon starts at 8 to pass over the one in "https:". With port 4433 the
    // colon is at 17 and "/_bin" at 22, so 22 - 17 - 1 = 4 characters are taken from 18.
    std::string port =
        address.substr(address.find(':', 8) + 1, address.find("/_bin") - address.find(':', 8) - 1);
    int closed = ClosedPort();
    // The name under .invalid is reserved never to resolve, so that case needs no network. Its
    // address gives no port, yet the message must show 443, the default for https.
    struct Case {
        const char* what;
        PageTrust trust;
        std::string address;
        std::string error;
    } cases[] = {
        {"refused",
         {s_server->CaFile(), {}},
         "https://127.0.0.1:" + std::to_string(closed) + "/",
         "Connessione rifiutata dal server 127.0.0.1:" + std::to_string(closed) + " (curl: "},
        {"name not found",
         {s_server->CaFile(), {}},
         "https://nessun-server.invalid/_bin/x.php",
         "Nome del server nessun-server.invalid:443 non trovato (curl: "},
        {"CA not trusted",
         {},
         address,
         "Il certificato del server 127.0.0.1:" + port + " non è attendibile (curl: SSL certificate problem"},
        // The same server under an address its certificate does not name.
        {"another name",
         {s_server->CaFile(), {}},
         "https://[::ffff:127.0.0.1]:" + port + "/_bin/x.php",
         "Il certificato del server [::ffff:127.0.0.1]:" + port + " è intestato a un altro nome (curl: "},
    };
    for (const Case& c : cases) {
        PageLoader loader(c.trust);
        EXPECT_EQ(loader.Navigate(c.address, {}), PageOutcome::Failed) << c.what;
        // Joining the prefix to the expected text requires the Italian explanation to follow it
        // directly, with curl's words after it in brackets.
        EXPECT_NE(loader.Error().find("non riuscito: " + c.error), std::string::npos)
            << c.what << ": " << loader.Error();
    }
}
