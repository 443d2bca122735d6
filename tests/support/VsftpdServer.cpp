/*
 * Runs a real vsftpd as a child process over a temporary folder. The constructor checks that
 * vsftpd can run, lays out the folders, makes the certificates, picks a port, writes the
 * configuration, forks, and then polls until a connection is accepted. The configuration names the
 * port, the folders and the certificate files, so it comes after them. m_pid is above 0 only while
 * there is a child to kill and reap. The constructor reaps the child itself before it throws,
 * because the destructor does not run for an object whose constructor threw.
 */
#include "support/VsftpdServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// A port nobody listens on now; vsftpd takes it a moment later.
int FreePort() {
    // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// Runs a command to its end; false when it failed.
bool Run(std::vector<std::string> args) {
    // The pointers lead into args, the function's own copy, which lives until the command has
    // ended. execv searches no PATH, so args[0] must be a path.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // False for a failed fork (pid -1), a command ended by a signal and an exit code other than 0,
    // which covers the 127 of a failed execv.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string VsftpdServer::Unavailable() {
    if (access(kVsftpd, X_OK) != 0)
        return std::string(kVsftpd) + " is not installed (apt-get install vsftpd)";
    if (geteuid() != 0)
        return "vsftpd starts as root only";
    if (!getpwnam("ftp"))
        return "there is no user \"ftp\" for vsftpd's anonymous sessions";
    return "";
}

VsftpdServer::VsftpdServer() {
    std::string why = Unavailable();
    if (!why.empty())
        throw std::runtime_error(why);
    // vsftpd serves the anonymous session from a root only root may write, the uploads from a
    // folder of the user it runs the session as.
    std::filesystem::create_directories(m_dir.File("root/up"));
    std::filesystem::create_directories(m_dir.File("empty"));
    chmod(m_dir.File("root").c_str(), 0755);
    chmod(m_dir.File("empty").c_str(), 0755);
    // Not null here: Unavailable() has already found this user.
    const passwd* ftp = getpwnam("ftp");
    if (chown(m_dir.File("root/up").c_str(), ftp->pw_uid, ftp->pw_gid) != 0)
        throw std::runtime_error("cannot hand the upload folder to the user ftp");

    std::string tools = std::filesystem::path(UPDATE_SERVER_SCRIPT).parent_path().string();
    if (!Run({DEBIAN_PYTHON, "-c",
              "import sys; sys.path.insert(0, sys.argv[1]); from update_server.tls import make_certificates; "
              "make_certificates(sys.argv[2])",
              tools, m_dir.Path()}))
        throw std::runtime_error("cannot make the certificates for vsftpd");

    m_port = FreePort();
    // background=NO keeps the server in the forked process, so m_pid stays the one to watch and
    // kill.
    m_dir.Write(
        "vsftpd.conf",
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(m_port) +
            "\nbackground=NO\n"
            "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nanon_root=" +
            Root() +
            "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
            "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
            "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
            "rsa_cert_file=" +
            m_dir.File("server.pem") + "\nrsa_private_key_file=" + m_dir.File("server.key") +
            "\nsecure_chroot_dir=" + m_dir.File("empty") +
            "\nseccomp_sandbox=NO\nxferlog_enable=NO\npasv_address=127.0.0.1\n",
        0600);

    std::string config = m_dir.File("vsftpd.conf"), errors = m_dir.File("vsftpd-stderr.txt");
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // A group of its own, so the session processes it forks stop with it; and it ends when
        // the test process does.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died before prctl, no signal would ever come; a changed parent pid tells.
        if (getppid() != parent)
            _exit(1);
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            dup2(fd, 2);
        execl(kVsftpd, kVsftpd, config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0)
        throw std::runtime_error("cannot start vsftpd");
    // Set on both sides of the fork, so the group exists before kill(-m_pid) whichever process
    // runs first.
    setpgid(m_pid, m_pid);
    for (int i = 0; i < 200; ++i) {
        if (Accepts(m_port))
            return;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Already reaped: the number may pass to another process and must not be signalled.
            m_pid = -1;
            throw std::runtime_error("vsftpd ended at start: " + Errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    throw std::runtime_error("vsftpd took no connection within 10 s: " + Errors());
}

// The negative pid signals the whole group. m_dir is destroyed after this body, so the folder
// outlives the server.
VsftpdServer::~VsftpdServer() {
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string VsftpdServer::Errors() const {
    return m_dir.Read("vsftpd-stderr.txt");
}
