// The launcher and the wizard start, run for real: the built executable in a temporary
// program folder, with the waits shortened through the deployment file.
#include "app/Launcher.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::vector<pid_t> ProcessesRunning(const std::string& executable) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        char target[4096];
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, length) == executable)
            found.push_back(std::stoi(entry->d_name));
    }
    closedir(proc);
    return found;
}

std::vector<std::string> CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

// A loopback port that takes connections and never says a word: a console wizard that connects
// there waits in its first step, which keeps it running for as long as a test needs.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 16);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port;
};

struct LauncherRun : ::testing::Test {
    LauncherRun() {
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_directories(dir.File("tmp"));
        std::filesystem::copy_file(NOLVOUPDATE_EXE, executable);
        dir.Write("rinnovo.ini",
                  "[Deploy]\nProductCode=AB-12\nUpdateServerHost=127.0.0.1\nUpdateServerFtpPort=" +
                      std::to_string(silentServer.Port()) +
                      "\nFtpUser=velmar\nFtpPassword=velmar\n[Launcher]\nStartWaitMs=20\nRetryWaitMs=40\n",
                  0600);
    }
    ~LauncherRun() override {
        for (const std::string& program : {executable, mirror, programFolder + "/~~NolvoUpdate.EXE"})
            for (pid_t pid : ProcessesRunning(program))
                kill(pid, SIGKILL);
    }

    // Runs the program to its end with the test's environment; returns its exit code.
    int Run(const std::string& program, std::vector<std::string> arguments, const std::string& outputName,
            bool asPlainUser = false) {
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(dir.File(outputName).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("NOLVO_REGISTRY_DIR", dir.File("reg").c_str(), 1);
            setenv("RINNOVO_DEPLOY_FILE", dir.File("rinnovo.ini").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
            setenv("TMPDIR", dir.File("tmp").c_str(), 1);
            setenv("RINNOVO_UI", "console", 1);
            std::vector<std::string> line = {program};
            if (asPlainUser)
                line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
            line.insert(line.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& part : line)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t WaitForProcess(const std::string& program) {
        for (int i = 0; i < 100; ++i) {
            std::vector<pid_t> found = ProcessesRunning(program);
            if (!found.empty())
                return found.front();
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    bool WaitForOutput(const std::string& outputName, const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (dir.Read(outputName).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    SilentServer silentServer;
    TempDir dir;
    std::string programFolder = dir.File("Velmar");
    std::string executable = programFolder + "/NolvoUpdate.EXE";
    std::string mirror = programFolder + "/~NolvoUpdate.EXE";
};

} // namespace

TEST_F(LauncherRun, StartsTheMirrorAndASecondStartCannotCopyOverIt) {
    ASSERT_EQ(Run(executable, {}, "first.out"), 0);
    ASSERT_TRUE(std::filesystem::exists(mirror));
    pid_t wizard = WaitForProcess(mirror);
    ASSERT_NE(wizard, 0) << dir.Read("first.out");
    // "MIRROREXE" and four blanks on Windows: the blanks separate nothing, so one parameter.
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE"}));
    ASSERT_TRUE(WaitForOutput("first.out", "Benvenuti!")) << dir.Read("first.out");
    EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(wizard) + "/cwd"),
              std::filesystem::canonical(programFolder));

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(executable, {}, "second.out"), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms + 5 * 40ms)
        << "five attempts, each followed by a wait";
    EXPECT_NE(dir.Read("second.out").find("Impossibile avviare Rinnovo! Riprovare."), std::string::npos);
    EXPECT_EQ(ProcessesRunning(mirror), (std::vector<pid_t>{wizard})) << "still one wizard";

    kill(wizard, SIGTERM);
    for (int i = 0; i < 50 && !ProcessesRunning(mirror).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ProcessesRunning(mirror).empty()) << "the wizard closes when asked";
}

TEST_F(LauncherRun, PassesParametersOneToFourSplitAtBlanks) {
    ASSERT_EQ(Run(executable, {"a b", "c", "d", "e", "fifth"}, "run.out"), 0);
    pid_t wizard = WaitForProcess(mirror);
    ASSERT_NE(wizard, 0);
    EXPECT_EQ(CommandLineOf(wizard),
              (std::vector<std::string>{mirror, "MIRROREXE", "a", "b", "c", "d", "e"}));
}

TEST_F(LauncherRun, ConsoleChoicesTravelInTheEnvironmentNotAsParameters) {
    ASSERT_EQ(Run(executable, {"--backup-confirmed", "x", "--retry=no"}, "run.out"), 0);
    pid_t wizard = WaitForProcess(mirror);
    ASSERT_NE(wizard, 0);
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE", "x"}));
    std::ifstream in("/proc/" + std::to_string(wizard) + "/environ", std::ios::binary);
    std::vector<std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');)
        environment.push_back(entry);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "RINNOVO_ANSWERS=backup-confirmed,retry=no"),
              environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "RINNOVO_UI=console"), environment.end());

    EXPECT_EQ(Run(executable, {"--backup-confirmd"}, "bad.out"), 2);
    EXPECT_NE(dir.Read("bad.out").find("Opzione sconosciuta: --backup-confirmd"), std::string::npos);
}

TEST_F(LauncherRun, LowerCaseMirrorexeIsTheLauncher) {
    ASSERT_EQ(Run(executable, {"mirrorexe"}, "run.out"), 0);
    pid_t wizard = WaitForProcess(mirror);
    ASSERT_NE(wizard, 0);
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE", "mirrorexe"}));
}

TEST_F(LauncherRun, TheMirrorStartedByHandMakesACopyOfACopyThatRefusesToRun) {
    std::filesystem::copy_file(executable, mirror);
    ASSERT_EQ(Run(mirror, {}, "run.out"), 0);
    // The copy of the copy ends as soon as it has refused, maybe before the launcher has: its words
    // tell that it ran.
    EXPECT_TRUE(std::filesystem::exists(programFolder + "/~~NolvoUpdate.EXE"));
    EXPECT_TRUE(WaitForOutput(
        "run.out", "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico."))
        << dir.Read("run.out");
}

TEST_F(LauncherRun, MirrorexeOnTheRealFileRunsTheWizardWithoutACopy) {
    pid_t child = fork();
    if (child == 0) {
        _exit(Run(executable, {"MIRROREXE"}, "run.out"));
    }
    ASSERT_TRUE(WaitForOutput("run.out", "Benvenuti!")) << dir.Read("run.out");
    EXPECT_FALSE(std::filesystem::exists(mirror));
    for (pid_t pid : ProcessesRunning(executable))
        kill(pid, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the operator's stop ends the run, not a crash";
}

TEST_F(LauncherRun, TheWizardWritesInAPrivateFolderOfItsOwnThatGoesWithIt) {
    pid_t child = fork();
    if (child == 0) {
        _exit(Run(executable, {"MIRROREXE"}, "run.out"));
    }
    ASSERT_TRUE(WaitForOutput("run.out", "Benvenuti!")) << dir.Read("run.out");
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("tmp")))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].filename().string().rfind("rinnovo-", 0), 0u) << folders[0];
    EXPECT_EQ(std::filesystem::status(folders[0]).permissions(), std::filesystem::perms::owner_all);

    for (pid_t pid : ProcessesRunning(executable))
        kill(pid, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp"))) << "the folder goes when the run ends";
}

TEST_F(LauncherRun, RefusesToRunWithoutAdministratorRights) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to a plain user";
    std::filesystem::permissions(dir.Path(),
                                 std::filesystem::perms(0755)); // the plain user must reach the program
    EXPECT_EQ(Run(executable, {}, "plain.out", true), 1);
    EXPECT_NE(dir.Read("plain.out").find("diritti di amministratore"), std::string::npos)
        << dir.Read("plain.out");
    EXPECT_FALSE(std::filesystem::exists(mirror));
}

TEST(Launcher, WaitsAndRetriesAsTold) {
    TempDir dir;
    dir.Write("Velmar/NolvoUpdate.EXE", "program");
    dir.Write("Velmar/~NolvoUpdate.EXE/blocked", ""); // a folder in the mirror's place: every copy fails
    FakeClock clock;
    std::vector<std::string> shown;
    LauncherTimings timings;
    EXPECT_EQ(RunLauncher(dir.File("Velmar/NolvoUpdate.EXE"), {}, timings, clock,
                          [&](const std::string& message) { shown.push_back(message); }),
              1);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{2000, 3000, 3000, 3000, 3000, 3000}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Impossibile avviare Rinnovo! Riprovare."}));
}

TEST(Launcher, ReadsShortenedWaitsOnlyFromTheDeploymentFile) {
    TempDir dir;
    dir.Write("rinnovo.ini", "[Launcher]\nStartWaitMs=5\nRetryWaitMs=junk\n");
    LauncherTimings timings = ReadLauncherTimings(dir.File("rinnovo.ini"));
    EXPECT_EQ(timings.startWaitMs, 5u);
    EXPECT_EQ(timings.retryWaitMs, 3000u);
    EXPECT_EQ(ReadLauncherTimings(dir.File("missing.ini")).startWaitMs, 2000u);
    EXPECT_EQ(MirrorFileOf("/opt/velmar/NolvoUpdate.EXE"), "/opt/velmar/~NolvoUpdate.EXE");
}
