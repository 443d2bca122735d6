/*
 * Runs a dbus-daemon on a socket of its own and, on that bus, a python dbusmock process that takes
 * systemd's name, both as child processes. The PrivateBus member is built first: it waits until
 * the daemon listens and then sets DBUS_SYSTEM_BUS_ADDRESS, which the mock inherits and follows
 * through --system. The control methods go through CallMock on one sd-bus connection, opened at
 * first use, and raise when the call fails. Teardown goes the other way: connection, mock, then
 * the bus.
 */
#include "support/SystemdStandIn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts a program with its output into a file and, when given, fd 3 onto `fd3`; the child dies
// with the test process, so a crashed test leaves no daemon behind.
pid_t Spawn(std::vector<std::string> args, const std::string& outputFile, int fd3 = -1) {
    // Built before the fork, so the child allocates nothing. The pointers lead into args, which is
    // held by value and stays alive until execv.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Close-on-exec drops this descriptor at execv, while the copies dup2 makes on 1 and 2 lack
    // the flag and stay open in the program.
    int errorFd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errorFd < 0)
        throw std::runtime_error("cannot create " + outputFile);
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel sends the signal when the thread that forked ends, so that thread has to
        // outlive the child's use.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(errorFd, 1);
        dup2(errorFd, 2);
        // A dup2 of 3 onto itself does nothing and would leave close-on-exec set, so the flag is
        // cleared by hand in that case.
        if (fd3 == 3)
            fcntl(3, F_SETFD, 0);
        else if (fd3 >= 0)
            dup2(fd3, 3);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and the unflushed stream buffers
        // that fork copied from the test process.
        _exit(127);
    }
    close(errorFd);
    if (pid < 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Asks with SIGTERM, polls for 250 x 20 ms = 5 s, then kills and reaps, so no zombie stays. The
// pid must be that of a child: with -1, kill would address every process the user may signal.
void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// A connection of the test's own to the private bus, to drive the stand-in.
struct SystemdStandIn::Connection {
    sd_bus* bus = nullptr;
    explicit Connection(const std::string& address) {
        // The address and the bus-client flag have to be set before the start, which then greets
        // the daemon with the Hello call that gives the connection its name.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
            throw std::runtime_error("cannot connect to the private bus " + address);
    }
    ~Connection() { sd_bus_flush_close_unref(bus); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Calls a method of dbusmock's control interface on the stand-in's manager object.
    template <typename... Args>
    sd_bus_message* CallMock(const char* member, const char* types, Args... args) const {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, whose compound literal is not C++
        sd_bus_message* reply = nullptr;
        // The arguments pass through C varargs unchecked, so they must match the type string: a
        // const char* for "s", a uint32_t for "u".
        int result = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                        "org.freedesktop.DBus.Mock", member, &error, &reply, types, args...);
        // The message belongs to the error, so it is copied before the error is freed.
        std::string text = error.message ? error.message : "";
        sd_bus_error_free(&error);
        if (result < 0)
            throw std::runtime_error(std::string("stand-in call ") + member + " failed: " + text);
        // The reply passes to the caller, who has to unref it.
        return reply;
    }
};

PrivateBus::PrivateBus() {
    m_address = "unix:path=" + m_dir.File("bus");
    // The session bus's policy, without its service folders: a name nobody owns is not started
    // from the machine's .service files, so what answers is only what the test put there.
    m_dir.Write("bus.conf",
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + m_address +
                    R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // The daemon prints its address once it listens: reading it is waiting for it.
    m_pid = Spawn(
        {"/usr/bin/dbus-daemon", "--config-file=" + m_dir.File("bus.conf"), "--nofork", "--print-address=3"},
        m_dir.File("daemon-output.txt"), ready[1]);
    // With the parent's write end closed, a daemon that exits early makes read return 0. Left
    // open, it would keep the loop below waiting forever.
    close(ready[1]);
    std::string printed;
    char buffer[256];
    ssize_t count;
    // The address may come in pieces, so reading goes on until the newline or the end of the pipe.
    while (printed.find('\n') == std::string::npos && (count = read(ready[0], buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        printed.append(buffer, static_cast<size_t>(count));
    }
    close(ready[0]);
    if (printed.find('\n') == std::string::npos) {
        // A constructor that throws gets no destructor call, so the child is stopped here.
        Stop(m_pid);
        throw std::runtime_error("dbus-daemon did not start: " + ReadFile(m_dir.File("daemon-output.txt")));
    }
    // Set last, so a failed start leaves the environment untouched.
    m_env = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", m_address);
}

PrivateBus::~PrivateBus() {
    // The variable is restored while the daemon still runs, so it does not name a dead bus. The
    // folder with the socket goes after this body.
    m_env.reset();
    Stop(m_pid);
}

SystemdStandIn::SystemdStandIn(const Options& options) {
    m_errorFile = m_dir.File("standin-output.txt");
    nlohmann::json parameters = {
        {"units", options.units}, {"virtual_clock", options.virtualClock}, {"unit_dir", options.unitDir}};
    m_pid = Spawn({DEBIAN_PYTHON, "-m", "dbusmock", "--system", "--template", SYSTEMD_STANDIN, "--parameters",
                   parameters.dump()},
                  m_errorFile);

    Connection connection(m_bus.Address());
    // Up to 500 rounds of 20 ms, about 10 s. The question goes to the daemon itself, which can
    // answer before the mock has taken its name.
    for (int i = 0; i < 500; ++i) {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, whose compound literal is not C++
        sd_bus_message* reply = nullptr;
        int result = sd_bus_call_method(connection.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                        "org.freedesktop.systemd1");
        // sd-bus stores a boolean as an int. It stays 0 when the call failed, which leads to
        // another round.
        int owned = 0;
        if (result >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (owned)
            return;
        // A match means the child has ended and is reaped, so its output is reported at once and
        // the time limit is not waited out.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("the systemd stand-in ended at start: " + ReadFile(m_errorFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop(m_pid);
    throw std::runtime_error("the systemd stand-in did not start within 10 s: " + ReadFile(m_errorFile));
}

SystemdStandIn::~SystemdStandIn() {
    // Closed while the bus still runs, since m_bus is destroyed after this body.
    m_control.reset();
    if (m_pid > 0)
        Stop(m_pid);
}

SystemdStandIn::Connection& SystemdStandIn::Control() const {
    if (!m_control)
        m_control = std::make_unique<Connection>(m_bus.Address());
    return *m_control;
}

void SystemdStandIn::AddService(const nlohmann::json& unit) const {
    // The unit travels as JSON text; the temporary from dump() lives until the whole call has
    // returned.
    sd_bus_message_unref(Control().CallMock("AddService", "s", unit.dump().c_str()));
}

void SystemdStandIn::RemoveService(const std::string& unitName) const {
    sd_bus_message_unref(Control().CallMock("RemoveService", "s", unitName.c_str()));
}

void SystemdStandIn::FailCalls(const std::string& method, uint32_t times) const {
    sd_bus_message_unref(Control().CallMock("FailCalls", "su", method.c_str(), times));
}

void SystemdStandIn::SetState(const std::string& unitName, const std::string& activeState,
                              const std::string& subState) const {
    sd_bus_message_unref(
        Control().CallMock("SetState", "sss", unitName.c_str(), activeState.c_str(), subState.c_str()));
}

void SystemdStandIn::AdvanceClock(uint32_t ms) const {
    sd_bus_message_unref(Control().CallMock("AdvanceClock", "u", ms));
}

std::vector<std::string> SystemdStandIn::JobLog() const {
    sd_bus_message* reply = Control().CallMock("JobLog", "");
    std::vector<std::string> log;
    sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s");
    const char* line = nullptr;
    // The read returns 0 at the end of the array. Each line points into the reply, so it is copied
    // before the unref.
    while (sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &line) > 0)
        log.push_back(line);
    sd_bus_message_unref(reply);
    return log;
}
