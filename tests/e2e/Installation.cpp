/*
 * Lays out a complete installation in a temporary folder, runs the updater from it as a separate
 * process and reads back what the run left behind. The constructor copies the programs, builds the
 * databases and writes the alias, registry and deployment files that point at the peers, which are
 * already up because they are members. Start then forks the program with an environment that leads
 * it to those files, and Wait or WaitUntilNoWizardRuns follows it to its end. The remaining
 * methods look at the outcome through fresh database attachments, service queries and the files on
 * disk.
 */
#include "Installation.h"

#include "platform/Clock.h"
#include "platform/ServiceManager.h"
#include "support/DeployFile.h"
#include "support/EventWaits.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A password of its own, so that a leak cannot be mistaken for another text.
std::string MakeSecret(const std::string& kind) {
    // Sixteen characters drawn from 36 follow a readable start, so MakeSecret("Ftp") gives
    // "SegretoFtp" and 16 more. The remainder is at most 35, which keeps the index off the array's
    // terminating null.
    std::random_device random;
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string secret = "Segreto" + kind;
    for (int i = 0; i < 16; ++i)
        secret += digits[random() % 36];
    return secret;
}

UpdateServerSandbox::Options SandboxOptions(bool ftps) {
    UpdateServerSandbox::Options options;
    options.password = MakeSecret("Ftp");
    // The release publishes the updater that is installed: the run finds no new one.
    options.extraOptions = {"--updater", NOLVOUPDATE_EXE};
    // The extra arguments are added behind --updater, so the FTPS sandbox still publishes the same
    // updater.
    if (ftps)
        options.extraOptions.insert(options.extraOptions.end(), {"--ftps", "--tls-reuse", "required"});
    return options;
}

// Creating a folder that already exists is no error here, so this can run while the members are
// being initialised, before the constructor's body makes the other folders. Start names the same
// folder in RINNOVO_SYSTEMD_UNIT_DIR; the two must stay equal.
std::string UnitFolder(const TempDir& dir) {
    std::filesystem::create_directories(dir.File("units"));
    return dir.File("units");
}

// The suite's services as an installation has them: the database service running, the machine
// counter stopped but set to start.
SystemdStandIn::Options StandInOptions(const TempDir& dir, const nlohmann::json& units) {
    // Only null selects the usual services. An empty array is not null and is passed on as it
    // stands, as a list without units.
    if (!units.is_null())
        return {units, false, UnitFolder(dir)};
    return {nlohmann::json::array(
                {{{"name", "srvVelmarDBService.service"}, {"active", "active"}, {"sub", "running"}},
                 {{"name", "srvVelmarOrdiviRx.service"}, {"file_state", "enabled"}}}),
            false, UnitFolder(dir)};
}

// Finds processes by the file they execute, not by their name, through the link /proc/<pid>/exe.
// The kernel gives that link as a resolved absolute path, so `executable` must be one too, without
// symbolic links in it.
std::vector<pid_t> ProcessesRunning(const std::string& executable) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        char target[4096];
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // readlink writes no terminating null, hence the explicit length below. It returns -1 for
        // entries without a readable link, such as ordinary files of /proc or a process that has
        // just ended, and those are passed over. "self" does have a link, but to this test's own
        // executable, so it does not reach stoi when another program is sought.
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, length) == executable)
            found.push_back(std::stoi(entry->d_name));
    }
    closedir(proc);
    return found;
}

} // namespace

InstallationOptions SlowStoppingServices() {
    // Both units run and stop alike: a stop shows "deactivating" at once and "inactive" only at
    // the later step, well within the stop timeout of 10,000,000 microseconds, ten seconds. Only
    // the file state tells them apart.
    auto unit = [](const char* name, const char* fileState) {
        return nlohmann::json{{"name", std::string(name) + ".service"},
                              {"active", "active"},
                              {"sub", "running"},
                              {"file_state", fileState},
                              {"timeout_stop_usec", 10'000'000},
                              {"stop", {{0, "deactivating", "stop-sigterm"}, {1000, "inactive", "dead"}}}};
    };
    InstallationOptions options;
    options.units = nlohmann::json::array(
        {unit("srvVelmarDBService", "enabled"), unit("srvVelmarQuimboServer", "static")});
    return options;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened leaves the stream failed, and the iterators then yield nothing,
    // so a missing file and an empty one look the same to the caller.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Installation::Installation(const DatabaseLevels& levels) : Installation(InstallationOptions{levels}) {}

// Members are initialised in the order the class declares them, not the order written here: `dir`
// comes first because the units folder is made inside it. The common-data database has its fixed
// levels 5 and 9 whatever the options say.
Installation::Installation(const InstallationOptions& options)
    : sandbox(SandboxOptions(options.ftps)), systemd(StandInOptions(dir, options.units)),
      m_alfa(FixtureOptions{options.levels.alfa, options.levels.notes}),
      m_beta(FixtureOptions{options.levels.beta, options.levels.notes}), m_common(FixtureOptions{5, 9}) {
    const DatabaseLevels& levels = options.levels;
    namespace fs = std::filesystem;
    for (const char* folder : {"Velmar", "registry", "tmp", "data"})
        fs::create_directories(dir.File(folder));
    // The specification of XDG_RUNTIME_DIR wants a folder that only its owner can enter, so the
    // default permissions are replaced by 0700.
    fs::create_directory(dir.File("runtime"));
    fs::permissions(dir.File("runtime"), fs::perms::owner_all);

    // Real copies, not links: /proc then shows a path inside this folder, which is how
    // ProcessesRunning tells this installation's processes from those of another one.
    fs::copy_file(NOLVOUPDATE_EXE, Program("NolvoUpdate.EXE"));
    fs::copy_file(TORCHIO_EXE, Program("Torchio.EXE"));

    std::vector<std::pair<std::string, std::string>> databases = {{"ALFA", m_alfa.Path()},
                                                                  {"BETA", m_beta.Path()}};
    // The database file lies in the installation's folder but is built and reached through the
    // server, so the alias gets the server's prefix before the path. Without this option
    // m_serverDatabase stays empty and no SERVER section is written.
    if (options.serverDatabase) {
        m_serverDatabase = dir.File("data/server.fdb");
        BuildTestDatabase(firebird.Prefix() + m_serverDatabase, "SYSDBA", firebird.Password(),
                          FixtureOptions{levels.server, levels.notes});
        databases.push_back({"SERVER", firebird.Prefix() + m_serverDatabase});
    }
    databases.push_back({"NOLVOCOMMONDATA", m_common.Path()});
    std::string aliases;
    for (const auto& [alias, database] : databases)
        aliases += "[" + alias + "]\r\nDatabase=" + database + "\r\nSQLDIALECT=3\r\n";
    dir.Write("Velmar/VelmarAliases.ini", aliases);
    // The names listed here are a subset of the alias file's sections: NOLVOCOMMONDATA has a
    // section there but is not among the aliases to update. SERVER must be listed only when its
    // section was written.
    dir.Write("registry/system.reg",
              std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]\r\n") +
                  "\"AliasesToUpdate\"=\"" + (options.serverDatabase ? "SERVER,ALFA,BETA" : "ALFA,BETA") +
                  "\"\r\n");
    dir.Write("registry/user.reg",
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\\Settings]\r\n"
              "\"InstalledGroups\"=dword:00000001\r\n"
              "\"InstalledSubGroups\"=dword:00000004\r\n");

    m_deployValues = SandboxDeployValues(sandbox);
    if (options.ftps)
        m_deployValues["UpdateServerFtps"] = "1";
    m_deployValues["BackOfficeAddress"] = backOffice.Address();
    m_deployValues["DatabaseUser"] = "SYSDBA";
    m_deployValues["DatabasePassword"] = firebird.Password();
    m_deployValues["LocalDatabasePort"] = "0";
    // Called without changes, this just writes the values gathered above for the first time.
    ChangeDeploySettings({});
}

// Changes add up over calls, because they are kept in m_deployValues and the whole file is written
// from it each time. To undo one, the caller has to pass the former value.
void Installation::ChangeDeploySettings(const std::map<std::string, std::string>& changes) {
    for (const auto& [name, value] : changes)
        m_deployValues[name] = value;
    dir.Write("rinnovo.ini", DeployFileText(m_deployValues), 0600);
}

// The body runs before the members are destroyed, so the processes get their signal while the
// folder and the peers still exist. Launchers come first and the wizards are looked up only
// afterwards, so that one a launcher has just started is found as well.
Installation::~Installation() {
    for (const std::string& program : {Program("NolvoUpdate.EXE"), Program("~NolvoUpdate.EXE")})
        for (pid_t pid : ProcessesRunning(program))
            kill(pid, SIGKILL);
}

pid_t Installation::Start(const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment,
                          int terminalFd) {
    std::vector<std::string> line = {Program("NolvoUpdate.EXE")};
    line.insert(line.end(), arguments.begin(), arguments.end());
    // What the operator's shell would not have: the test's own display and the choices of an
    // unattended run, unless the test gives them.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        // An entry without "=" becomes a variable with an empty value; npos + 1 would wrap to 0
        // and copy the whole text as the value.
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "RINNOVO_UI", "RINNOVO_ANSWERS",
                             "RINNOVO_RESULT_FD"})
        variables.erase(name);
    variables["NOLVO_REGISTRY_DIR"] = dir.File("registry");
    variables["RINNOVO_DEPLOY_FILE"] = dir.File("rinnovo.ini");
    variables["XDG_RUNTIME_DIR"] = dir.File("runtime");
    variables["TMPDIR"] = dir.File("tmp");
    variables["RINNOVO_SYSTEMD_UNIT_DIR"] = dir.File("units");
    // Applied last, so a test can replace the installation's own settings or give back a variable
    // removed above, such as QT_QPA_PLATFORM.
    for (const auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);

    // Everything is made before the fork: the database engine's threads run in this process.
    std::vector<char*> argv, envp;
    // The pointers lead into the strings of `line` and `entries`, so neither vector may change
    // from here until execve.
    for (std::string& part : line)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string terminal = dir.File("terminal.txt");
    std::string programFolder = dir.File("Velmar");
    pid_t pid = fork();
    // A forked child has only the calling thread, and a lock another thread held, the allocator's
    // for instance, stays locked in it. So the child makes nothing but plain system calls on
    // values prepared above.
    if (pid == 0) {
        setpgid(0, 0);
        // Appending lets several starts, and the processes a run leaves behind, share one file
        // without overwriting each other's output.
        int out = terminalFd >= 0 ? terminalFd : open(terminal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(programFolder.c_str()) == 0)
            execve(argv[0], argv.data(), envp.data());
        // Reached only when the folder could not be entered or the program not executed; 127 is
        // what a shell reports for a command it cannot find. _exit skips the exit handlers and the
        // buffered output copied from the test process.
        _exit(127);
    }
    return pid;
}

int Installation::Wait(pid_t pid) {
    // A whole run on a loaded machine takes its time; the limit only bounds a run that hangs.
    return ExitCodeOf(pid, std::chrono::seconds(100));
}

bool Installation::WizardRunning() const {
    return !ProgramProcesses().empty();
}

std::vector<pid_t> Installation::ProgramProcesses() const {
    std::vector<pid_t> found = ProcessesRunning(Program("~NolvoUpdate.EXE"));
    std::vector<pid_t> launchers = ProcessesRunning(Program("NolvoUpdate.EXE"));
    found.insert(found.end(), launchers.begin(), launchers.end());
    return found;
}

bool Installation::WaitUntilNoWizardRuns() const {
    // One deadline for all the processes together: what the first uses up is missing for the next.
    auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (const std::string& program : {Program("~NolvoUpdate.EXE"), Program("NolvoUpdate.EXE")})
        for (pid_t pid : ProcessesRunning(program)) {
            // No descriptor is taken to mean there is nothing to wait for; the check at the end
            // decides anyway.
            int fd = PidFd(pid);
            if (fd < 0)
                continue;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ended{fd, POLLIN, 0};
            // A pidfd becomes readable when its process ends. The time left is held at 0 or more,
            // since a negative timeout would make poll wait without limit.
            poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            close(fd);
        }
    // Looks again instead of trusting the polls, so a process that started in the meantime, or
    // outlived its wait, gives false.
    return !WizardRunning();
}

std::string Installation::Terminal() const {
    return dir.Read("terminal.txt");
}

std::string Installation::Program(const std::string& name) const {
    return dir.File("Velmar/" + name);
}

std::string Installation::Served(const std::string& name) const {
    return sandbox.LocalPath("/Updates/Velmar/" + name);
}

std::string Installation::Query(const std::string& alias, const std::string& sql) const {
    // Any alias but ALFA and BETA goes to the loopback server, so NOLVOCOMMONDATA cannot be
    // queried here, and SERVER needs the option serverDatabase. The attachment lasts for this one
    // query.
    std::unique_ptr<platform::firebird::Attachment> attachment =
        alias == "ALFA"   ? m_alfa.Attach()
        : alias == "BETA" ? m_beta.Attach()
                          : platform::firebird::Attachment::Attach(firebird.Params(m_serverDatabase));
    return QueryText(*attachment, sql);
}

std::string Installation::ServiceState(const std::string& service) const {
    platform::SystemClock clock;
    platform::TServiceManager manager(clock);
    manager.SetActive(true);
    platform::TServiceInfo* info = manager.ServiceByName(service);
    return info ? info->Status().activeState : "";
}

std::string Installation::DatabaseFile(const std::string& alias) const {
    // The fallback differs from Query's: any other name, SERVER included, gives the common-data
    // file.
    return alias == "ALFA" ? m_alfa.Path() : alias == "BETA" ? m_beta.Path() : m_common.Path();
}

std::string Installation::RecordedLevels(const std::string& alias) const {
    // The inner select does the sorting, since LIST joins the rows in the order it receives them.
    return Query(alias, "SELECT LIST(SYUP_TIPO || ' ' || SYUP_PK, ', ') FROM "
                        "(SELECT SYUP_TIPO, SYUP_PK FROM SYUP_UPDATES ORDER BY SYUP_TIPO, SYUP_PK)");
}

std::vector<std::string> Installation::WrittenFiles() const {
    // SERVER's file is not named because the walk below finds it in the data folder.
    std::vector<std::string> files = {m_alfa.Path(), m_beta.Path(), m_common.Path()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        if (entry.is_regular_file() && entry.path() != dir.File("rinnovo.ini"))
            files.push_back(entry.path().string());
    return files;
}
