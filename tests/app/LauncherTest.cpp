// The launcher and the wizard start, run for real: the built executable in a temporary
// program folder, with the waits shortened through the deployment file.
#include "app/Launcher.h"
#include "support/DeployFile.h"
#include "support/EventWaits.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the silent server has no loopback port");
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
        // The instance lock's folder is the test's own, whatever mode the test gives the folder
        // above it: a lock in a folder others may write falls back to /run, which every wizard on
        // the machine shares.
        std::filesystem::create_directories(dir.File("run"));
        std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
        std::filesystem::copy_file(NOLVOUPDATE_EXE, executable);
        WriteDeployFile({});
    }
    ~LauncherRun() override {
        for (const std::string& program : {executable, mirror, programFolder + "/~~NolvoUpdate.EXE"})
            for (pid_t pid : ProcessesRunning(program))
                kill(pid, SIGKILL);
    }

    // A complete installation whose server takes connections and never answers, unless told
    // otherwise; the launcher's waits shortened.
    void WriteDeployFile(std::map<std::string, std::string> values) {
        values.emplace("UpdateServerFtpPort", std::to_string(silentServer.Port()));
        dir.Write("rinnovo.ini", DeployFileText(values) + "[Launcher]\nStartWaitMs=20\nRetryWaitMs=200\n",
                  0600);
    }

    // Starts the program with the test's environment, its output into a file of its own. With
    // stopSignalsHeld the operator's stop signals reach it blocked: one sent before the program
    // put its handlers in place waits for them instead of ending it by default.
    pid_t Start(const std::string& program, std::vector<std::string> arguments, const std::string& outputName,
                bool asPlainUser = false) {
        // Blocked before the fork, so that the child has them blocked from its first moment.
        sigset_t stops, previous;
        sigemptyset(&stops);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        if (stopSignalsHeld)
            sigprocmask(SIG_BLOCK, &stops, &previous);
        pid_t pid = fork();
        if (pid > 0 && stopSignalsHeld)
            sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (pid == 0) {
            int out = open(dir.File(outputName).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("NOLVO_REGISTRY_DIR", dir.File("reg").c_str(), 1);
            setenv("RINNOVO_DEPLOY_FILE", dir.File("rinnovo.ini").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
            setenv("TMPDIR", dir.File("tmp").c_str(), 1);
            setenv("RINNOVO_UI", "console", 1);
            if (inTheWindow) {
                unsetenv("RINNOVO_UI");
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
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
        return pid;
    }
    // Its exit code once it has ended; -1 when a signal ended it, -2 when it hung.
    static int Wait(pid_t pid) { return ExitCodeOf(pid); }
    int Run(const std::string& program, std::vector<std::string> arguments, const std::string& outputName,
            bool asPlainUser = false) {
        return Wait(Start(program, std::move(arguments), outputName, asPlainUser));
    }

    bool WaitForOutput(const std::string& outputName, const std::string& text) {
        return WaitForText(dir.File(outputName), text);
    }

    // The wizard that has greeted the operator and stays: it waits on the silent server.
    pid_t GreetingWizard(const std::string& outputName) {
        if (!WaitForOutput(outputName, "Benvenuti!"))
            return 0;
        std::vector<pid_t> found = ProcessesRunning(mirror);
        return found.size() == 1 ? found.front() : 0;
    }

    // Starts the launcher as the operator does, waits for `moment`, then `delay` more (the
    // moment chosen, not a wait for something), and gives it the operator's stop: whatever the
    // moment, the run ends with 3, the stop said once, and no wizard stays.
    enum class Moment { LauncherStarted, MirrorWritten, WizardGreeted };
    void StopAt(Moment moment, std::chrono::microseconds delay, int signal, const std::string& outputName) {
        FolderWatch programWatch(programFolder);
        pid_t launcher = Start(executable, {"--backup-confirmed"}, outputName);
        bool reached =
            moment == Moment::LauncherStarted ||
            (moment == Moment::MirrorWritten ? programWatch.WaitForEvent("~NolvoUpdate.EXE", IN_CLOSE_WRITE)
                                             : WaitForOutput(outputName, "Benvenuti!"));
        if (!reached) {
            kill(launcher, SIGKILL);
            Wait(launcher);
            ADD_FAILURE() << "the moment did not come\n" << dir.Read(outputName);
            return;
        }
        std::this_thread::sleep_for(delay);
        kill(launcher, signal);
        std::string figures = "moment " + std::to_string(static_cast<int>(moment)) + ", " +
                              std::to_string(delay.count()) + " us, signal " + std::to_string(signal) + "\n";
        EXPECT_EQ(Wait(launcher), 3) << figures << dir.Read(outputName);
        EXPECT_TRUE(ProcessesRunning(mirror).empty()) << figures << dir.Read(outputName);
        EXPECT_EQ(Count(dir.Read(outputName), "Esecuzione interrotta dall'operatore."), 1u)
            << figures << dir.Read(outputName);
    }
    // Ten seeded moments, the three stop signals in turn.
    void StopAtSeededMoments(Moment moment, int maxDelayUs) {
        stopSignalsHeld = true;
        std::mt19937 random(20240315u + static_cast<unsigned>(moment));
        std::uniform_int_distribution<int> delays(0, maxDelayUs);
        const int signals[] = {SIGTERM, SIGINT, SIGHUP};
        // A trial that failed may leave a wizard behind, which the next ones would trip on.
        for (int trial = 0; trial < 10 && !HasFailure(); ++trial)
            StopAt(moment, std::chrono::microseconds(delays(random)), signals[trial % 3],
                   "stop" + std::to_string(trial) + ".out");
    }

    bool stopSignalsHeld = false;
    bool inTheWindow = false; // the window on Qt's offscreen platform, not the console
    SilentServer silentServer;
    TempDir dir;
    std::string programFolder = dir.File("Velmar");
    std::string executable = programFolder + "/NolvoUpdate.EXE";
    std::string mirror = programFolder + "/~NolvoUpdate.EXE";
};

} // namespace

namespace {

// Every entry below `folder`, with "/" after a folder and " -> target" after a link; the tests'
// own output files (".out") left out.
std::vector<std::string> EntriesBelow(const std::string& folder) {
    std::vector<std::string> entries;
    if (!std::filesystem::exists(folder))
        return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = entry.path().string().substr(folder.size());
        if (entry.path().extension() == ".out")
            continue;
        if (entry.is_symlink())
            name += " -> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            name += "/";
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Runs a command as the user "nobody", as an attacker on the machine would; true when it
// succeeded.
bool AsAttacker(std::vector<std::string> command) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& part : command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return ExitCodeOf(pid) == 0;
}

// A file standing for one of root's (/etc/shadow), and how it was: what a link planted in the
// program folder must leave as it is.
struct RootFile {
    RootFile(const TempDir& dir, const std::string& name) : path(dir.File("root-files/" + name)) {
        dir.Write("root-files/" + name, "root:secret:19000::::::\n", 0640);
        EXPECT_EQ(chown(path.c_str(), 0, 42), 0);
        lstat(path.c_str(), &before);
    }
    void ExpectUntouched(const std::string& context) const {
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0) << context;
        EXPECT_EQ(ReadFile(path), "root:secret:19000::::::\n") << context;
        EXPECT_EQ(now.st_mode, before.st_mode) << context;
        EXPECT_EQ(now.st_uid, before.st_uid) << context;
        EXPECT_EQ(now.st_gid, before.st_gid) << context;
    }
    std::string path;
    struct stat before {};
};

} // namespace

TEST_F(LauncherRun, StartsTheMirrorAndASecondStartCannotCopyOverIt) {
    pid_t launcher = Start(executable, {}, "first.out");
    pid_t wizard = GreetingWizard("first.out");
    ASSERT_NE(wizard, 0) << dir.Read("first.out");
    // "MIRROREXE" and four blanks on Windows: the blanks separate nothing, so one parameter.
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE"}));
    EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(wizard) + "/cwd"),
              std::filesystem::canonical(programFolder));

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(executable, {}, "second.out"), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms + 5 * 200ms)
        << "five attempts, each followed by a wait";
    EXPECT_NE(dir.Read("second.out").find("Impossibile avviare Rinnovo! Riprovare."), std::string::npos);
    EXPECT_EQ(ProcessesRunning(mirror), (std::vector<pid_t>{wizard})) << "still one wizard";

    // The operator's stop, given to the launcher that waits, reaches the wizard.
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3) << dir.Read("first.out");
    EXPECT_TRUE(ProcessesRunning(mirror).empty()) << "the launcher ends after the wizard";
    EXPECT_NE(dir.Read("first.out").find("Esecuzione interrotta dall'operatore."), std::string::npos);
}

TEST_F(LauncherRun, PassesParametersOneToFourSplitAtBlanks) {
    pid_t launcher = Start(executable, {"a b", "c", "d", "e", "fifth"}, "run.out");
    pid_t wizard = GreetingWizard("run.out");
    ASSERT_NE(wizard, 0) << dir.Read("run.out");
    EXPECT_EQ(CommandLineOf(wizard),
              (std::vector<std::string>{mirror, "MIRROREXE", "a", "b", "c", "d", "e"}));
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3);
}

TEST_F(LauncherRun, ConsoleChoicesTravelInTheEnvironmentNotAsParameters) {
    pid_t launcher = Start(executable, {"--backup-confirmed", "x", "--retry=no"}, "run.out");
    pid_t wizard = GreetingWizard("run.out");
    ASSERT_NE(wizard, 0) << dir.Read("run.out");
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE", "x"}));
    std::ifstream in("/proc/" + std::to_string(wizard) + "/environ", std::ios::binary);
    std::vector<std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');)
        environment.push_back(entry);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "RINNOVO_ANSWERS=backup-confirmed,retry=no"),
              environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "RINNOVO_UI=console"), environment.end());
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3);

    EXPECT_EQ(Run(executable, {"--backup-confirmd"}, "bad.out"), 2);
    EXPECT_NE(dir.Read("bad.out").find("Opzione sconosciuta: --backup-confirmd"), std::string::npos);
}

// The operator's stop at any moment of the hand-over from the launcher to the wizard: before the
// mirror is started, while it starts and before it announced itself, once it runs.
TEST_F(LauncherRun, AStopWhileTheLauncherStartsTheWizardEndsTheRunWithThree) {
    StopAtSeededMoments(Moment::LauncherStarted, 60000);
}

TEST_F(LauncherRun, AStopWhileTheWizardStartsEndsTheRunWithThree) {
    StopAtSeededMoments(Moment::MirrorWritten, 60000);
}

TEST_F(LauncherRun, AStopOnceTheWizardRunsEndsTheRunWithThree) {
    StopAtSeededMoments(Moment::WizardGreeted, 20000);
}

TEST_F(LauncherRun, LowerCaseMirrorexeIsTheLauncher) {
    pid_t launcher = Start(executable, {"mirrorexe"}, "run.out");
    pid_t wizard = GreetingWizard("run.out");
    ASSERT_NE(wizard, 0) << dir.Read("run.out");
    EXPECT_EQ(CommandLineOf(wizard), (std::vector<std::string>{mirror, "MIRROREXE", "mirrorexe"}));
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3);
}

// The window wizard keeps a stop that came before its window existed, and ends with 3.
TEST_F(LauncherRun, TheWindowKeepsAStopThatCameBeforeItExisted) {
    stopSignalsHeld = true;
    inTheWindow = true;
    pid_t wizard = Start(executable, {"MIRROREXE"}, "window.out");
    kill(wizard, SIGTERM); // held until the wizard's handlers are in place
    EXPECT_EQ(Wait(wizard), 3) << dir.Read("window.out");
}

TEST_F(LauncherRun, TheMirrorStartedByHandMakesACopyOfACopyThatRefusesToRun) {
    std::filesystem::copy_file(executable, mirror);
    // The launcher waits for the copy of the copy, which refuses, and ends with its code.
    EXPECT_EQ(Run(mirror, {}, "run.out"), 1);
    EXPECT_TRUE(std::filesystem::exists(programFolder + "/~~NolvoUpdate.EXE"));
    std::string output = dir.Read("run.out");
    EXPECT_EQ(
        Count(output, "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico."),
        1u)
        << output;
    EXPECT_EQ(output.find("non caricate"), std::string::npos) << "no second, misleading reason";
    EXPECT_EQ(output.find("Connessione a"), std::string::npos) << "Avanti was not pressed";
}

TEST_F(LauncherRun, MirrorexeOnTheRealFileRunsTheWizardWithoutACopy) {
    pid_t child = Start(executable, {"MIRROREXE"}, "run.out");
    ASSERT_TRUE(WaitForOutput("run.out", "Benvenuti!")) << dir.Read("run.out");
    EXPECT_FALSE(std::filesystem::exists(mirror));
    kill(child, SIGTERM);
    EXPECT_EQ(Wait(child), 3) << "the operator's stop ends the run, not a crash";
}

TEST_F(LauncherRun, TheLauncherEndsWithTheWizardsExitCode) {
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
        int code;
    } cases[] = {
        {{"--backup-confirmed"}, "Connessione a \"127.0.0.1\"", 1},
        // The start after a self-update that cannot reach the server: an error, not a crash.
        {{"FTPDIRECT", "--backup-confirmed"}, "Connessione a \"127.0.0.1\"", 1},
        {{"FTPDIRECT"}, "--backup-confirmed", 2},
    };
    WriteDeployFile({{"UpdateServerFtpPort", "1"}}); // nothing listens there
    int run = 0;
    for (const Case& c : cases) {
        std::string output = "run" + std::to_string(++run) + ".out";
        EXPECT_EQ(Run(executable, c.arguments, output), c.code) << dir.Read(output);
        EXPECT_EQ(Count(dir.Read(output), c.said), 1u) << dir.Read(output);
        EXPECT_EQ(dir.Read(output).find("terminate"), std::string::npos) << dir.Read(output);
        EXPECT_TRUE(ProcessesRunning(mirror).empty());
    }
}

TEST_F(LauncherRun, AfterASelfUpdateTheLauncherWaitsForTheNewWizard) {
    // The server offers another updater (this one, longer); the database to examine is missing, so
    // the new wizard, started with FTPDIRECT, ends on a question nobody answered.
    std::filesystem::copy_file(NOLVOUPDATE_EXE, dir.File("new-updater"));
    std::ofstream(dir.File("new-updater"), std::ios::binary | std::ios::app) << "\nnew release";
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--updater", dir.File("new-updater")};
    UpdateServerSandbox sandbox(options);
    std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
    WriteDeployFile(values);
    dir.Write("Velmar/VelmarAliases.ini",
              "[GONE]\r\nDatabase=" + dir.File("gone.fdb") + "\r\nSQLDIALECT=3\r\n");
    dir.Write("reg/system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                                "\r\n\"AliasesToUpdate\"=\"GONE\"\r\n");

    EXPECT_EQ(Run(executable, {"--backup-confirmed"}, "run.out"), 2);
    std::string output = dir.Read("run.out");
    EXPECT_EQ(Count(output, "Aggiornato NolvoUpdate.exe"), 1u) << output;
    EXPECT_EQ(Count(output, "Ricerca nuova versione di NolvoUpdate.exe"), 1u)
        << "the new wizard does not look again";
    EXPECT_EQ(Count(output, "--database-retry"), 1u) << output;
    EXPECT_EQ(ReadFile(executable), ReadFile(dir.File("new-updater")));
    EXPECT_EQ(ReadFile(mirror), ReadFile(dir.File("new-updater"))) << "the new launcher made the mirror";
    EXPECT_TRUE(ProcessesRunning(mirror).empty());
}

// The stop follows the run across the self-update: given while the old wizard hands the run to
// the new launcher, or while that one starts the new wizard, it ends the run with 3. The new
// wizard's first fetch stalls, so that only the stop can end it.
TEST_F(LauncherRun, AStopWhileTheNewUpdaterTakesTheRunOverEndsItWithThree) {
    std::filesystem::copy_file(NOLVOUPDATE_EXE, dir.File("new-updater"));
    std::ofstream(dir.File("new-updater"), std::ios::binary | std::ios::app) << "\nnew release";
    UpdateServerSandbox::Options options;
    options.extraOptions = {"--updater", dir.File("new-updater")};
    UpdateServerSandbox sandbox(options);
    WriteDeployFile(SandboxDeployValues(sandbox));
    stopSignalsHeld = true;
    std::mt19937 random(20240316u);
    std::uniform_int_distribution<int> delays(0, 60000);
    const int signals[] = {SIGTERM, SIGINT};
    for (int trial = 0; trial < 4 && !HasFailure(); ++trial) {
        std::filesystem::copy_file(NOLVOUPDATE_EXE, executable,
                                   std::filesystem::copy_options::overwrite_existing);
        sandbox.ClearFaults();
        std::string output = "update" + std::to_string(trial) + ".out";
        FolderWatch programWatch(programFolder);
        pid_t launcher = Start(executable, {"--backup-confirmed"}, output);
        bool reached = programWatch.WaitForEvent("NolvoUpdate.EXE", IN_MOVED_TO);
        if (reached) {
            sandbox.SetFaults({{"stall_after", {{"Release.manifest", 0}}}});
            // Odd trials: once the new launcher has made the mirror again.
            if (trial % 2 == 1)
                reached = programWatch.WaitForEvent("~NolvoUpdate.EXE", IN_CLOSE_WRITE);
        }
        if (!reached) {
            kill(launcher, SIGKILL);
            Wait(launcher);
            ADD_FAILURE() << "the self-update did not come\n" << dir.Read(output);
            break;
        }
        std::chrono::microseconds delay(delays(random));
        std::this_thread::sleep_for(delay);
        kill(launcher, signals[trial % 2]);
        std::string figures =
            "trial " + std::to_string(trial) + ", " + std::to_string(delay.count()) + " us\n";
        EXPECT_EQ(Wait(launcher), 3) << figures << dir.Read(output);
        EXPECT_TRUE(ProcessesRunning(mirror).empty()) << figures << dir.Read(output);
        EXPECT_TRUE(ProcessesRunning(executable).empty()) << figures << dir.Read(output);
        EXPECT_EQ(Count(dir.Read(output), "Esecuzione interrotta dall'operatore."), 1u)
            << figures << dir.Read(output);
        EXPECT_EQ(Count(dir.Read(output), "Aggiornato NolvoUpdate.exe"), 1u) << figures << dir.Read(output);
    }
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

// "--plan" runs in the process the operator started: no mirror copy is made, nothing is written
// in the program folder or the settings, and it ends with 0 once the plan is printed.
TEST_F(LauncherRun, APlanRunsWithoutTheMirrorAndWritesNothing) {
    UpdateServerSandbox sandbox;
    WriteDeployFile(SandboxDeployValues(sandbox));
    std::filesystem::create_directories(dir.File("reg"));
    dir.Write("reg/user.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n"
                              "\"KnownDatabases\"=\"GONE\"\r\n");
    dir.Write("Velmar/VelmarAliases.ini",
              "[GONE]\r\nDatabase=" + dir.File("gone.fdb") + "\r\nSQLDIALECT=3\r\n");

    EXPECT_EQ(Run(executable, {"--plan"}, "plan.out"), 0) << dir.Read("plan.out");
    std::string output = dir.Read("plan.out");
    EXPECT_EQ(Count(output, "== Piano dell'aggiornamento (nessuna modifica è stata fatta) =="), 1u) << output;
    EXPECT_EQ(Count(output, "  GONE: non disponibile"), 1u) << output;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NolvoUpdate.EXE", "VelmarAliases.ini"}));
    EXPECT_EQ(EntriesBelow(dir.File("reg")), std::vector<std::string>{"/user.reg"})
        << "no store written, no lock left (it would keep the folder through a purge)";
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp"))) << "the run's private folder goes with it";
    for (const RecordedCommand& command : sandbox.Commands())
        EXPECT_TRUE(command.cmd != "STOR" && command.cmd != "DELE") << command.cmd << " " << command.arg;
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

// Root writes in the program folder and runs programs from it: a folder another user could
// change (and so plant a link to one of root's files at the mirror copy) is refused by every
// start, before anything is read or written there or anywhere else, with the folder at fault and
// its fix named. The usage stays anyone's.
TEST_F(LauncherRun, AProgramFolderAnotherUserCouldChangeIsRefusedBeforeAnythingIsWritten) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    RootFile shadow(dir, "shadow");
    std::string open = dir.File("open");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string atFault;
        std::string fix;
        bool attackerPlantsTheMirror;
        std::string program; // what is started, the updater itself when empty
    } cases[] = {
        {"0777", [&] { chmod(programFolder.c_str(), 0777); }, programFolder, "chmod go-w", true, ""},
        {"0775 with another group",
         [&] {
             (void)!chown(programFolder.c_str(), 0, 65534);
             chmod(programFolder.c_str(), 0775);
         },
         programFolder, "chmod go-w", true, ""},
        {"another user's", [&] { (void)!chown(programFolder.c_str(), 65534, 65534); }, programFolder,
         "chown root", true, ""},
        {"under a folder others may write without the sticky bit", [&] { chmod(dir.Path().c_str(), 0777); },
         dir.Path(), "chmod go-w", false, ""},
        {"started through a link in a folder others may write",
         [&] {
             std::filesystem::create_directory(open);
             chmod(open.c_str(), 0777);
             std::filesystem::create_symlink(executable, open + "/rinnovo");
         },
         open, "chmod go-w", false, open + "/rinnovo"},
        {"a link in the scripts folder's place",
         [&] { std::filesystem::create_directory_symlink(dir.File("root-files"), programFolder + "/SQL"); },
         programFolder + "/SQL", "rm \"" + programFolder + "/SQL\"", false, ""},
        {"a link in the notes folder's place",
         [&] {
             std::filesystem::create_directory_symlink(dir.File("root-files"), programFolder + "/Modifiche");
         },
         programFolder + "/Modifiche", "rm \"" + programFolder + "/Modifiche\"", false, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        // Where the plain user may reach the program folder, not write there.
        chmod(dir.Path().c_str(), 0711);
        c.make();
        if (c.attackerPlantsTheMirror) {
            ASSERT_TRUE(AsAttacker({"/bin/ln", "-s", shadow.path, mirror})) << c.what;
        }
        std::vector<std::string> before = EntriesBelow(dir.Path());
        std::string program = c.program.empty() ? executable : c.program;
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, {"MIRROREXE"}, {"--plan"}, {"--console", "--backup-confirmed"}}) {
            std::string output = "refused" + std::to_string(++run) + ".out";
            std::string context = std::string(c.what) + ", " + (arguments.empty() ? "" : arguments[0]);
            EXPECT_EQ(Run(program, arguments, output), 1) << context << "\n" << dir.Read(output);
            std::string said = dir.Read(output);
            EXPECT_NE(said.find("\"" + c.atFault + "\""), std::string::npos) << context << "\n" << said;
            EXPECT_NE(said.find(c.fix), std::string::npos) << context << "\n" << said;
            EXPECT_EQ(Count(said, "\n"), 1u) << "one message, nothing else: " << context << "\n" << said;
            EXPECT_EQ(EntriesBelow(dir.Path()), before) << "nothing written: " << context;
            shadow.ExpectUntouched(context);
        }
        EXPECT_EQ(Run(program, {"--help"}, "help.out"), 0) << c.what;
        EXPECT_NE(dir.Read("help.out").find("Uso: NolvoUpdate.EXE"), std::string::npos) << c.what;
        std::filesystem::remove(dir.File("help.out"));

        // Put right for the next case.
        chmod(dir.Path().c_str(), 0700);
        (void)!chown(programFolder.c_str(), 0, 0);
        chmod(programFolder.c_str(), 0755);
        for (const std::string& planted : {mirror, programFolder + "/SQL", programFolder + "/Modifiche"})
            std::filesystem::remove(planted);
        std::filesystem::remove_all(open);
    }

    // Under a folder others may write with the sticky bit set, as /tmp, nobody may take the
    // program folder away: the wizard starts.
    chmod(dir.Path().c_str(), 01777);
    pid_t launcher = Start(executable, {}, "sticky.out");
    EXPECT_NE(GreetingWizard("sticky.out"), 0) << dir.Read("sticky.out");
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3);
    chmod(dir.Path().c_str(), 0700);
}

// A link in the mirror copy's place is replaced by the copy, never written through; the wizard
// works in the launcher's program folder, not the one a link would lead to.
TEST_F(LauncherRun, ALinkAtTheMirrorCopyIsReplacedAndItsTargetLeftAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of root's group";
    RootFile shadow(dir, "shadow");
    std::filesystem::create_symlink(shadow.path, mirror);
    pid_t launcher = Start(executable, {}, "run.out");
    pid_t wizard = GreetingWizard("run.out");
    ASSERT_NE(wizard, 0) << dir.Read("run.out");
    struct stat info;
    ASSERT_EQ(lstat(mirror.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFile(mirror), ReadFile(executable));
    shadow.ExpectUntouched("the mirror copy");
    EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(wizard) + "/cwd"),
              std::filesystem::canonical(programFolder));
    kill(launcher, SIGTERM);
    EXPECT_EQ(Wait(launcher), 3);

    // A wizard started through a link at the mirror copy, as a launcher starts it, runs a file
    // elsewhere: it does not take that file's folder for the program folder, it refuses.
    std::filesystem::create_directory(dir.File("elsewhere"));
    std::filesystem::copy_file(executable, dir.File("elsewhere/~NolvoUpdate.EXE"));
    std::filesystem::remove(mirror);
    std::filesystem::create_symlink(dir.File("elsewhere/~NolvoUpdate.EXE"), mirror);
    setenv("RINNOVO_PROGRAM_FOLDER", programFolder.c_str(), 1);
    int code = Run(mirror, {"MIRROREXE"}, "linked.out");
    unsetenv("RINNOVO_PROGRAM_FOLDER");
    EXPECT_EQ(code, 1) << dir.Read("linked.out");
    EXPECT_NE(dir.Read("linked.out").find("Il programma in esecuzione non è \"" + mirror + "\""),
              std::string::npos)
        << dir.Read("linked.out");
    EXPECT_EQ(EntriesBelow(dir.File("elsewhere")), std::vector<std::string>{"/~NolvoUpdate.EXE"});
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

// The copy succeeds, the mirror does not start (it may not be run): the launcher says so and ends
// with 1, rather than 0 with nobody carrying the run on.
TEST(Launcher, AMirrorThatDoesNotStartIsTold) {
    TempDir dir;
    dir.Write("Velmar/NolvoUpdate.EXE", "not a program", 0644);
    FakeClock clock;
    std::vector<std::string> shown;
    EXPECT_EQ(RunLauncher(dir.File("Velmar/NolvoUpdate.EXE"), {}, LauncherTimings{}, clock,
                          [&](const std::string& message) { shown.push_back(message); }),
              1);
    EXPECT_TRUE(std::filesystem::exists(dir.File("Velmar/~NolvoUpdate.EXE")));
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
