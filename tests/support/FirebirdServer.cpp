#include "support/FirebirdServer.h"

#include "platform/firebird/ClientLibrary.h"
#include "support/EventWaits.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Debian's server and isql, and the script that lays out a security database.
const char* const serverProgram = "/usr/sbin/firebird";
const char* const isqlProgram = "/usr/bin/isql-fb";
const char* const securityScript = "/usr/share/firebird/3.0/security.sql";

// Limits that only bound a hang: on a loaded machine isql and the server's start take their time.
constexpr auto isqlTimeLimit = std::chrono::seconds(60);
constexpr auto listenTimeLimit = std::chrono::seconds(60);
// A server says nothing when it listens: its port is tried this often meanwhile, while its end,
// should it fail to start, is waited for as an event.
constexpr auto listenProbeInterval = std::chrono::milliseconds(20);
// The server at times leaves a SIGTERM unanswered; its files are the test's own and go with it,
// so it is not waited for long.
constexpr auto stopTimeLimit = std::chrono::seconds(2);
constexpr int startAttempts = 3;

using Clock = std::chrono::steady_clock;

std::string MakePassword() {
    std::random_device random;
    const char digits[] = "0123456789abcdef";
    std::string password;
    for (int i = 0; i < 20; ++i)
        password += digits[random() % 16];
    return password;
}

// True when the process `pid` holds a socket listening on 127.0.0.1:port. A connection alone
// would not tell: two servers of tests running at once may have been given the same free port,
// and the one that lost it must not take the other's for its own.
bool Listens(pid_t pid, int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::string line, inode;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (address == local && state == "0A")
            break;
        inode.clear();
    }
    if (inode.empty())
        return false;
    std::error_code error;
    const std::string socket = "socket:[" + inode + "]";
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(fd.path(), gone).string() == socket)
            return true;
    }
    return false;
}

// True when the child ended within the limit; it is then reaped.
bool EndedWithin(pid_t pid, Clock::duration limit, int& status) {
    std::optional<int> ended = WaitForExit(pid, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (ended)
        status = *ended;
    return ended.has_value();
}

void StopChild(pid_t pid, Clock::duration limit) {
    int status = 0;
    kill(pid, SIGTERM);
    if (!EndedWithin(pid, limit, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// The program with FIREBIRD and FIREBIRD_LOCK pointing into `root`; stdin from `input`, stdout
// and stderr to `logPath`. The child goes with this process should the test die first.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& root, int input,
            const std::string& logPath) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "FIREBIRD=", 9) != 0 && std::strncmp(*entry, "FIREBIRD_LOCK=", 14) != 0 &&
            std::strncmp(*entry, "ISC_", 4) != 0)
            environment.emplace_back(*entry);
    environment.push_back("FIREBIRD=" + root);
    environment.push_back("FIREBIRD_LOCK=" + root + "/lock");

    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        throw std::runtime_error("Impossibile creare " + logPath);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(input, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(log);
    if (pid < 0)
        throw std::runtime_error("Impossibile avviare " + arguments[0]);
    return pid;
}

std::string ReadLog(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("Nessuna porta libera su 127.0.0.1");
    }
    close(fd);
    return ntohs(address.sin_port);
}

FirebirdServer::FirebirdServer() : m_password(MakePassword()) {
    namespace fs = std::filesystem;
    for (const char* program : {serverProgram, isqlProgram, securityScript})
        if (access(program, R_OK) != 0)
            throw std::runtime_error(std::string("Manca ") + program +
                                     ": servono i pacchetti firebird3.0-server e firebird3.0-utils");
    // Without these next to its firebird.conf the server cannot load its plugins and character sets.
    fs::path installed = platform::firebird::Master()->getConfigManager()->getRootDirectory();
    for (const char* name : {"intl", "plugins", "lib", "firebird.msg", "plugins.conf"})
        fs::create_symlink(installed / name, fs::path(m_root.Path()) / name);
    m_root.Write("databases.conf", "");
    fs::create_directory(m_root.File("lock"));

    WriteConfiguration(0);
    CreateSecurityDatabase();
    for (int attempt = 0; attempt < startAttempts; ++attempt)
        if (Start(FreeLoopbackPort()))
            return;
    throw std::runtime_error("Il server Firebird di prova non si è avviato:\n" +
                             ReadLog(m_root.File("server.log")));
}

FirebirdServer::~FirebirdServer() {
    if (m_pid > 0)
        StopChild(m_pid, stopTimeLimit);
}

std::string FirebirdServer::Prefix() const {
    return "127.0.0.1/" + std::to_string(m_port) + ":";
}

platform::firebird::ConnectParams FirebirdServer::Params(const std::string& path, int dialect,
                                                         const std::string& charSet) const {
    return {Prefix() + path, "SYSDBA", m_password, dialect, charSet};
}

void FirebirdServer::Kill() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

void FirebirdServer::Restart() {
    Kill();
    if (!Start(m_port))
        throw std::runtime_error("Il server Firebird di prova non è ripartito:\n" +
                                 ReadLog(m_root.File("server.log")));
}

void FirebirdServer::WriteConfiguration(int port) const {
    m_root.Write("firebird.conf",
                 "RemoteServicePort = " + std::to_string(port) +
                     "\n"
                     "RemoteBindAddress = 127.0.0.1\n"
                     "SecurityDatabase = " +
                     m_root.File("security3.fdb") +
                     "\n"
                     "AuthServer = Srp\n"
                     "UserManager = Srp\n"
                     "ServerMode = Super\n",
                 0600);
}

// isql through the embedded engine, in this folder's configuration: the user goes into this
// security database, never into the system's.
void FirebirdServer::CreateSecurityDatabase() const {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe non riuscita");
    pid_t pid = Spawn({isqlProgram, "-q", "-b", "-user", "SYSDBA"}, m_root.Path(), pipeFds[0],
                      m_root.File("isql.log"));
    close(pipeFds[0]);
    std::string script = "create database '" + m_root.File("security3.fdb") +
                         "';\n"
                         "input '" +
                         std::string(securityScript) +
                         "';\n"
                         "create or alter user SYSDBA password '" +
                         m_password +
                         "' using plugin Srp;\n"
                         "commit;\n"
                         "exit;\n";
    ssize_t written = write(pipeFds[1], script.data(), script.size());
    close(pipeFds[1]);
    int status = 0;
    if (!EndedWithin(pid, isqlTimeLimit, status)) {
        StopChild(pid, stopTimeLimit);
        throw std::runtime_error("isql non ha finito in tempo");
    }
    if (written != static_cast<ssize_t>(script.size()) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("Database di sicurezza non creato:\n" + ReadLog(m_root.File("isql.log")));
}

bool FirebirdServer::Start(int port) {
    WriteConfiguration(port);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = Spawn({serverProgram}, m_root.Path(), devNull, m_root.File("server.log"));
    close(devNull);
    int ended = PidFd(pid);
    Clock::time_point deadline = Clock::now() + listenTimeLimit;
    bool listening = false;
    while (!listening && Clock::now() < deadline) {
        // A server that ends (its port taken, its configuration refused) is seen at once.
        pollfd exit{ended, POLLIN, 0};
        if (poll(&exit, 1, static_cast<int>(listenProbeInterval.count())) > 0)
            break;
        listening = Listens(pid, port);
    }
    if (ended >= 0)
        close(ended);
    if (listening) {
        m_pid = pid;
        m_port = port;
        return true;
    }
    StopChild(pid, stopTimeLimit);
    return false;
}
