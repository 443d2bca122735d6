// The whole unattended run killed (SIGKILL of every process of it: the launcher's process group
// and the wizard's) at seeded moments of each of its phases: the services' stop, the programs'
// fetch, their unpacking, the database levels, the reference data and the services' restart.
// The levels are slow, so that kills land inside them. After every kill each program file holds
// its old bytes or the new ones, every level a database recorded has its change and no change is
// there without its level; the next start of the program starts again the services the kill left
// stopped; and a rerun ends with 0, every database at the published level and every service
// running. The figures of each phase are printed. When the update server (which also holds the CA
// file the deployment settings name) ends during a trial, the failure says how, with what it
// wrote on its standard error.
#include "Installation.h"
#include "support/EventWaits.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Phase { ServiceStop, ProgramFetch, Unpacking, Levels, ReferenceData, ServiceRestart };

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::ServiceStop:
        return "services' stop";
    case Phase::ProgramFetch:
        return "programs' fetch";
    case Phase::Unpacking:
        return "unpacking";
    case Phase::Levels:
        return "database levels";
    case Phase::ReferenceData:
        return "reference data";
    case Phase::ServiceRestart:
        return "services' restart";
    }
    return "";
}

void PrintTo(Phase phase, std::ostream* out) {
    *out << PhaseName(phase);
}

const Phase kPhases[] = {Phase::ServiceStop, Phase::Levels,        Phase::ProgramFetch,
                         Phase::Unpacking,   Phase::ReferenceData, Phase::ServiceRestart};
constexpr int kKillsPerPhase = 6;
constexpr unsigned kSeed = 2612;

// The line of the terminal with which each phase begins; the unpacking begins once the archive
// is written, which the program folder's watch tells.
const std::map<Phase, std::string> kPhaseLines = {
    {Phase::ServiceStop, "> Operazioni preliminari: interruzione dei servizi..."},
    {Phase::ProgramFetch, "> Aggiornamento dei programmi..."},
    {Phase::Levels, "Aggiornamento del database \"ALFA\" (1->5)"},
    {Phase::ReferenceData, "> Aggiornamento comuni e province - database"},
    {Phase::ServiceRestart, "> Operazioni finali: riavvio dei servizi..."},
};
const char kArchive[] = "AB-12.zip";

// Each level runs a while and leaves one row that names it.
std::string SlowLevelScript(int level) {
    return "/* Livello " + std::to_string(level) +
           " */\r\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1500000) DO I = I + 1; "
           "INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('LIVELLO-" +
           std::to_string(level) + "', 'livello " + std::to_string(level) + "'); END\r\n";
}

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The services as an installation runs them: stopping and starting takes a while.
nlohmann::json Units() {
    auto unit = [](const char* name, const char* active, const char* fileState) {
        return nlohmann::json{{"name", std::string(name) + ".service"},
                              {"active", active},
                              {"sub", std::string(active) == "active" ? "running" : "dead"},
                              {"file_state", fileState},
                              {"timeout_stop_usec", 5'000'000},
                              {"timeout_start_usec", 5'000'000},
                              {"stop", {{0, "deactivating", "stop-sigterm"}, {300, "inactive", "dead"}}},
                              {"start", {{0, "activating", "start"}, {300, "active", "running"}}}};
    };
    // A static unit started by hand is started again by nobody but the run that stopped it.
    return nlohmann::json::array({unit("srvVelmarDBService", "active", "enabled"),
                                  unit("srvVelmarQuimboServer", "active", "static"),
                                  unit("srvVelmarOrdiviRx", "inactive", "enabled")});
}

const char* const kSuiteServices[] = {"srvVelmarDBService", "srvVelmarQuimboServer", "srvVelmarOrdiviRx",
                                      "srvVelmarMaintenanceService"};

// The run's terminal, read as it is written, and the staging folder watched for the archive's
// last write: the moment each phase began, as this side saw it. The staging folder is made here
// when missing, as the run makes it (root's, mode 700), so that it can be watched from the start.
class RunWatch {
public:
    explicit RunWatch(const std::string& programFolder) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_read = fds[0];
        m_write = fds[1];
        m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const std::string staging = programFolder + "/InArrivo";
        mkdir(staging.c_str(), 0700);
        inotify_add_watch(m_inotify, staging.c_str(), IN_CLOSE_WRITE);
    }
    ~RunWatch() {
        for (int fd : {m_read, m_write, m_inotify})
            if (fd >= 0)
                close(fd);
    }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    // The writing end for the program; this side's copy goes once it is started.
    int WriteEnd() const { return m_write; }
    void Started() {
        close(m_write);
        m_write = -1;
    }

    // Reads until `phase` has begun (true), the output ends or the deadline passes (false).
    bool WaitFor(Phase phase, Clock::time_point deadline) {
        while (!Seen(phase) && !m_ended && Clock::now() < deadline)
            ReadSome(deadline);
        return Seen(phase);
    }
    // Reads until `until`; true when the output ended before.
    bool ReadUntil(Clock::time_point until) {
        while (!m_ended && Clock::now() < until)
            ReadSome(until);
        return m_ended;
    }
    void ReadToEnd(Clock::time_point deadline) {
        while (!m_ended && Clock::now() < deadline)
            ReadSome(deadline);
    }

    bool Seen(Phase phase) const { return m_seen.count(phase) > 0; }
    Clock::time_point Began(Phase phase) const { return m_seen.at(phase); }
    // The phase under way at a moment: the last one that had begun.
    std::optional<Phase> PhaseAt(Clock::time_point moment) const {
        std::optional<Phase> found;
        Clock::time_point latest{};
        for (const auto& [phase, began] : m_seen)
            if (began <= moment && began >= latest) {
                latest = began;
                found = phase;
            }
        return found;
    }
    bool Ended() const { return m_ended; }
    Clock::time_point EndedAt() const { return m_endedAt; }
    const std::string& Text() const { return m_text; }

private:
    void ReadSome(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fds[] = {{m_read, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0) + 1)) <= 0)
            return;
        Clock::time_point now = Clock::now();
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char buffer[4096];
            ssize_t got = read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len && std::string(event->name) == kArchive)
                    m_seen.emplace(Phase::Unpacking, now);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            ssize_t got = read(m_read, buffer, sizeof buffer);
            if (got <= 0) {
                m_ended = true;
                m_endedAt = now;
                return;
            }
            m_text.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = m_text.find('\n', m_scanned)) != std::string::npos; m_scanned = end + 1) {
                std::string line = m_text.substr(m_scanned, end - m_scanned);
                for (const auto& [phase, start] : kPhaseLines)
                    if (line.find(start) != std::string::npos)
                        m_seen.emplace(phase, now);
            }
        }
    }

    int m_read = -1, m_write = -1, m_inotify = -1;
    std::string m_text;
    size_t m_scanned = 0;
    std::map<Phase, Clock::time_point> m_seen;
    bool m_ended = false;
    Clock::time_point m_endedAt{};
};

// Waits for a process that is not this one's child to end.
void WaitForTheEndOf(pid_t pid) {
    int fd = PidFd(pid);
    if (fd < 0)
        return; // already gone
    pollfd gone{fd, POLLIN, 0};
    poll(&gone, 1, static_cast<int>(kHangLimit.count()));
    close(fd);
}

// The states of the suite's services now.
std::map<std::string, std::string> ServiceStates(const Installation& installation) {
    std::map<std::string, std::string> states;
    for (const char* name : kSuiteServices)
        if (std::string state = installation.ServiceState(name); !state.empty())
            states[name] = state;
    return states;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<int> Numbers(const std::string& list) {
    std::vector<int> numbers;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            numbers.push_back(std::stoi(item));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

struct Figures {
    int kills = 0;
    int damaged = 0;
    int leftStopped = 0;
    std::map<std::string, int> landedIn; // the phase under way at each kill
};

class RunKill : public ::testing::TestWithParam<Phase> {
protected:
    RunKill() : installation(Options()) {
        for (int level = 2; level <= 5; ++level)
            std::ofstream(installation.Served("SQL/00000" + std::to_string(level) + ".SQL"), std::ios::binary)
                << SlowLevelScript(level);
        // Programs that take a while to pack, fetch and unpack; the installation has older ones.
        std::ofstream(installation.Served("VELMAR.EXE"), std::ios::binary) << Noise(6 << 20, 1);
        std::ofstream(installation.Served("VelmarDB.dll"), std::ios::binary) << Noise(3 << 20, 2);
        installation.dir.Write("Velmar/VELMAR.EXE", "the old program");
        installation.dir.Write("Velmar/VelmarDB.dll", "the old archive library");
        Keep(installation.dir.File("Velmar"), "Velmar");
        Keep(installation.dir.File("registry"), "registry");
        for (const char* alias : {"ALFA", "BETA", "NOLVOCOMMONDATA"})
            fs::copy_file(installation.DatabaseFile(alias), kept.File(alias));
    }

    static InstallationOptions Options() {
        InstallationOptions options;
        options.levels = {1, 1, 1, 3};
        options.serverDatabase = false;
        options.units = Units();
        return options;
    }

    void Keep(const std::string& folder, const std::string& name) {
        fs::copy(folder, kept.File(name), fs::copy_options::recursive);
    }

    // The installation as before any run: its program folder, settings and databases, and the
    // services as they were.
    void Reset() {
        for (const char* folder : {"Velmar", "registry"}) {
            fs::remove_all(installation.dir.File(folder));
            fs::copy(kept.File(folder), installation.dir.File(folder), fs::copy_options::recursive);
        }
        for (const char* alias : {"ALFA", "BETA", "NOLVOCOMMONDATA"})
            fs::copy_file(kept.File(alias), installation.DatabaseFile(alias),
                          fs::copy_options::overwrite_existing);
        installation.systemd.SetState("srvVelmarDBService.service", "active", "running");
        installation.systemd.SetState("srvVelmarQuimboServer.service", "active", "running");
        installation.systemd.SetState("srvVelmarOrdiviRx.service", "inactive", "dead");
        installation.dir.Write("terminal.txt", "");
    }

    pid_t StartRun(RunWatch& watch, std::vector<std::string> arguments = {"--console", "--backup-confirmed",
                                                                          "--tabcomuni", "--sytc"}) {
        pid_t launcher = installation.Start(arguments, {}, watch.WriteEnd());
        watch.Started();
        return launcher;
    }

    // Every process of the run at once: the wizard's group (its children with it), then the
    // launcher's.
    void KillRun(pid_t launcher) {
        std::vector<pid_t> programs = installation.ProgramProcesses();
        for (pid_t pid : programs) {
            pid_t group = getpgid(pid);
            kill(group > 0 ? -group : pid, SIGKILL);
        }
        kill(-launcher, SIGKILL);
        waitpid(launcher, nullptr, 0);
        for (pid_t pid : programs)
            WaitForTheEndOf(pid);
    }

    // The levels a database recorded and the levels whose change it holds.
    std::pair<std::vector<int>, std::vector<int>> LevelsOf(const std::string& alias) const {
        std::vector<int> recorded = Numbers(
            installation.Query(alias, "SELECT LIST(SYUP_PK, ',') FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB'"));
        std::vector<int> changed = Numbers(installation.Query(
            alias, "SELECT LIST(SUBSTRING(SYSU_PK FROM 9), ',') FROM SYSU_UTENTI WHERE SYSU_PK STARTING "
                   "WITH 'LIVELLO-'"));
        return {recorded, changed};
    }

    // Where the kill left the installation: true when sound.
    bool SoundAfterTheKill(const std::string& trial) {
        bool sound = true;
        for (const auto& [path, bytes] : newFiles) {
            std::optional<std::string> found;
            if (fs::exists(path))
                found = ReadBytes(path);
            auto old = oldFiles.find(path);
            bool asBefore = old == oldFiles.end() ? !found : found == old->second;
            if (!asBefore && found != bytes) {
                sound = false;
                ADD_FAILURE() << trial << ": " << path << " is neither the old file nor the new one";
            }
        }
        for (const char* alias : {"ALFA", "BETA"}) {
            auto [recorded, changed] = LevelsOf(alias);
            std::vector<int> expected = {1};
            expected.insert(expected.end(), changed.begin(), changed.end());
            if (recorded != expected) {
                sound = false;
                ADD_FAILURE() << trial << ": " << alias << " recorded " << ::testing::PrintToString(recorded)
                              << " with the changes of " << ::testing::PrintToString(changed);
            }
        }
        return sound;
    }

    Installation installation;
    TempDir kept;
    std::map<std::string, std::string> oldFiles, newFiles; // by local path
};

} // namespace

TEST_P(RunKill, EveryKillLeavesFilesAndLevelsWholeAndTheNextStartsPutBackTheRest) {
    const Phase aimed = GetParam();
    const Clock::duration bound = 90s;

    // A whole run first: it tells how long each phase takes and what a complete run installs.
    std::map<Phase, Clock::duration> lengths;
    {
        RunWatch watch(installation.dir.File("Velmar"));
        pid_t launcher = StartRun(watch);
        watch.ReadToEnd(Clock::now() + bound);
        ASSERT_EQ(Installation::Wait(launcher), 0) << watch.Text() << installation.sandbox.Ending();
        for (Phase phase : kPhases)
            ASSERT_TRUE(watch.Seen(phase)) << PhaseName(phase) << "\n" << watch.Text();
        const Phase order[] = {Phase::ServiceStop, Phase::ProgramFetch,  Phase::Unpacking,
                               Phase::Levels,      Phase::ReferenceData, Phase::ServiceRestart};
        for (size_t i = 0; i < std::size(order); ++i) {
            Clock::time_point next = i + 1 < std::size(order) ? watch.Began(order[i + 1]) : watch.EndedAt();
            lengths[order[i]] = std::max<Clock::duration>(next - watch.Began(order[i]), 1ms);
        }
        nlohmann::json report = nlohmann::json::parse(installation.dir.Read("Velmar/Rinnovo-report.json"));
        ASSERT_EQ(report["outcome"], "done") << report.dump(2);
        for (const std::string path : report["filesReplaced"])
            newFiles[path] = ReadBytes(path);
        ASSERT_GE(newFiles.size(), 4u);
        for (const auto& [path, bytes] : newFiles) {
            std::string kept = path;
            kept.replace(0, installation.dir.File("Velmar").size(), this->kept.File("Velmar"));
            if (fs::exists(kept))
                oldFiles[path] = ReadBytes(kept);
        }
    }

    std::mt19937 random(kSeed + static_cast<unsigned>(aimed));
    std::uniform_int_distribution<int64_t> offsetUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(lengths[aimed]).count());
    Figures figures;
    // A run quicker than the measured one may end before its moment: that moment is drawn again,
    // a bounded number of times.
    int missed = 0;
    for (int kill = 0; kill < kKillsPerPhase;) {
        const std::string trial = std::string(PhaseName(aimed)) + ", kill " + std::to_string(kill + 1);
        SCOPED_TRACE(trial);
        Reset();
        std::map<std::string, std::string> before = ServiceStates(installation);

        // The run, killed at its moment.
        std::string killedText;
        {
            RunWatch watch(installation.dir.File("Velmar"));
            pid_t launcher = StartRun(watch);
            ASSERT_TRUE(watch.WaitFor(aimed, Clock::now() + bound))
                << watch.Text() << installation.sandbox.Ending();
            Clock::time_point moment = watch.Began(aimed) + std::chrono::microseconds(offsetUs(random));
            bool endedFirst = watch.ReadUntil(moment);
            KillRun(launcher);
            if (endedFirst) {
                ASSERT_LT(++missed, kKillsPerPhase) << "the runs keep ending before their kills";
                continue;
            }
            ++kill;
            std::optional<Phase> landed = watch.PhaseAt(Clock::now());
            std::string where = landed ? PhaseName(*landed) : "start";
            // Which level was under way, by the processing page's label.
            const std::string label = "> Aggiornamento 0.0.0";
            if (landed == Phase::Levels)
                if (size_t at = watch.Text().rfind(label); at != std::string::npos)
                    where += " (" + watch.Text().substr(at + label.size() + 15, 4) + " " +
                             watch.Text().substr(at + label.size(), 1) + ")";
            ++figures.landedIn[where];
            killedText = watch.Text();
        }
        ++figures.kills;
        if (!SoundAfterTheKill(trial))
            ++figures.damaged;
        bool owed = fs::exists(installation.dir.File("Velmar/Rinnovo-services.txt"));

        // The next start puts the services back before anything else; it ends at the first
        // question nobody answered.
        {
            RunWatch watch(installation.dir.File("Velmar"));
            pid_t start = StartRun(watch, {"--console"});
            watch.ReadToEnd(Clock::now() + bound);
            EXPECT_EQ(Installation::Wait(start), 2) << watch.Text() << installation.sandbox.Ending();
            std::map<std::string, std::string> after = ServiceStates(installation);
            int stopped = 0;
            for (const auto& [name, state] : before)
                if (state == "active" && after[name] != "active" && after[name] != "activating")
                    ++stopped;
            figures.leftStopped += stopped;
            EXPECT_EQ(stopped, 0) << ::testing::PrintToString(after) << "\n"
                                  << killedText << "\n--- next start ---\n"
                                  << watch.Text();
            if (owed) {
                EXPECT_NE(watch.Text().find("Un aggiornamento precedente non è terminato"), std::string::npos)
                    << watch.Text();
            }
        }

        // A rerun completes what the killed one began.
        {
            RunWatch watch(installation.dir.File("Velmar"));
            pid_t launcher = StartRun(watch);
            watch.ReadToEnd(Clock::now() + bound);
            ASSERT_EQ(Installation::Wait(launcher), 0) << killedText << "\n--- rerun ---\n"
                                                       << watch.Text() << installation.sandbox.Ending();
        }
        for (const char* alias : {"ALFA", "BETA"})
            EXPECT_EQ(LevelsOf(alias),
                      (std::pair<std::vector<int>, std::vector<int>>{{1, 2, 3, 4, 5}, {2, 3, 4, 5}}))
                << alias;
        for (const auto& [path, bytes] : newFiles)
            EXPECT_TRUE(ReadBytes(path) == bytes) << path;
        for (const auto& [name, state] : ServiceStates(installation))
            EXPECT_EQ(state, "active") << name;
        EXPECT_FALSE(fs::exists(installation.dir.File("Velmar/NolvoUpdate.lock")));
        EXPECT_FALSE(fs::exists(installation.dir.File("Velmar/Rinnovo-services.txt")));
        ASSERT_EQ(installation.sandbox.Ending(), "") << "the update server ended mid kill trial";
    }

    std::cout << "Kills aimed at the " << PhaseName(aimed) << " (seed " << kSeed << ", "
              << std::chrono::duration_cast<std::chrono::milliseconds>(lengths[aimed]).count()
              << " ms long): " << figures.kills << " kills, " << figures.damaged << " damaged outcomes, "
              << figures.leftStopped << " services left stopped after the next start, " << missed
              << " moments after the run's end drawn again; landed in:";
    for (const auto& [phase, count] : figures.landedIn)
        std::cout << " " << phase << " " << count;
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPhase, RunKill, ::testing::ValuesIn(kPhases), [](const ::testing::TestParamInfo<Phase>& info) {
        std::string name = PhaseName(info.param);
        name.erase(std::remove_if(name.begin(), name.end(),
                                  [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                   name.end());
        return name;
    });

namespace {

constexpr int kRollbackKills = 20;

// The same installation after a whole update, which kept the files it replaced: a rollback of
// it is killed at seeded moments from its start to its end as a first rollback measured it.
class RollbackKill : public RunKill {
protected:
    // The program folder as the update left it, the kept release with its times.
    void SaveUpdated() {
        ASSERT_EQ(
            std::system(
                ("cp -a '" + installation.dir.File("Velmar") + "' '" + kept.File("updated") + "'").c_str()),
            0);
    }
    void RestoreUpdated() {
        fs::remove_all(installation.dir.File("Velmar"));
        ASSERT_EQ(
            std::system(
                ("cp -a '" + kept.File("updated") + "' '" + installation.dir.File("Velmar") + "'").c_str()),
            0);
        installation.systemd.SetState("srvVelmarDBService.service", "active", "running");
        installation.systemd.SetState("srvVelmarQuimboServer.service", "active", "running");
        installation.systemd.SetState("srvVelmarOrdiviRx.service", "inactive", "dead");
    }
};

} // namespace

TEST_F(RollbackKill, EveryKillLeavesEachFileOldOrNewAndASecondRollbackCompletes) {
    const Clock::duration bound = 90s;
    {
        RunWatch watch(installation.dir.File("Velmar"));
        pid_t launcher = StartRun(watch);
        watch.ReadToEnd(Clock::now() + bound);
        ASSERT_EQ(Installation::Wait(launcher), 0) << watch.Text() << installation.sandbox.Ending();
        nlohmann::json report = nlohmann::json::parse(installation.dir.Read("Velmar/Rinnovo-report.json"));
        for (const std::string path : report["filesReplaced"]) {
            std::string old = path;
            old.replace(0, installation.dir.File("Velmar").size(), kept.File("Velmar"));
            if (fs::exists(old)) {
                oldFiles[path] = ReadBytes(old);
                newFiles[path] = ReadBytes(path);
            }
        }
        ASSERT_EQ(oldFiles.size(), 2u) << "VELMAR.EXE and VelmarDB.dll were there before";
    }
    SaveUpdated();

    // A whole rollback first: how long it takes.
    Clock::duration length;
    {
        RunWatch watch(installation.dir.File("Velmar"));
        Clock::time_point start = Clock::now();
        pid_t rollback = StartRun(watch, {"--rollback"});
        watch.ReadToEnd(Clock::now() + bound);
        ASSERT_EQ(Installation::Wait(rollback), 0) << watch.Text() << installation.sandbox.Ending();
        length = watch.EndedAt() - start;
        for (const auto& [path, bytes] : oldFiles)
            ASSERT_TRUE(ReadBytes(path) == bytes) << path;
    }

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int64_t> offsetUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(length).count());
    int damaged = 0, endedFirst = 0, putBackByTheFirst = 0;
    // A rollback quicker than the measured one may be through before its moment: that moment is
    // drawn again, a bounded number of times.
    for (int trial = 1; trial <= kRollbackKills;) {
        SCOPED_TRACE("rollback kill " + std::to_string(trial));
        RestoreUpdated();
        std::string killedText;
        {
            RunWatch watch(installation.dir.File("Velmar"));
            Clock::time_point start = Clock::now();
            pid_t rollback = StartRun(watch, {"--rollback"});
            watch.ReadUntil(start + std::chrono::microseconds(offsetUs(random)));
            KillRun(rollback);
            killedText = watch.Text();
        }
        // Killed once the rollback had noted its end: nothing is left for a second one to do.
        std::string note = ReadBytes(installation.dir.File("Velmar/Precedente/ripristino.json"));
        if (!note.empty() && nlohmann::json::parse(note).value("finished", false)) {
            ASSERT_LT(++endedFirst, kRollbackKills) << "the rollbacks keep ending before their kills";
            continue;
        }
        ++trial;
        int back = 0;
        for (const auto& [path, bytes] : oldFiles) {
            std::string found = ReadBytes(path);
            if (found == bytes)
                ++back;
            else if (found != newFiles[path]) {
                ++damaged;
                ADD_FAILURE() << path << " is neither the old file nor the new one\n" << killedText;
            }
        }
        putBackByTheFirst += back == static_cast<int>(oldFiles.size());

        RunWatch watch(installation.dir.File("Velmar"));
        pid_t again = StartRun(watch, {"--rollback"});
        watch.ReadToEnd(Clock::now() + bound);
        ASSERT_EQ(Installation::Wait(again), 0) << killedText << "\n--- second rollback ---\n"
                                                << watch.Text() << installation.sandbox.Ending();
        for (const auto& [path, bytes] : oldFiles)
            EXPECT_TRUE(ReadBytes(path) == bytes) << path;
        for (const auto& [name, state] : ServiceStates(installation)) {
            if (name != "srvVelmarOrdiviRx") {
                EXPECT_EQ(state, "active") << name;
            }
        }
        EXPECT_FALSE(fs::exists(installation.dir.File("Velmar/NolvoUpdate.lock")));
        EXPECT_FALSE(fs::exists(installation.dir.File("Velmar/Rinnovo-services.txt")));
        for (const auto& entry : fs::recursive_directory_iterator(installation.dir.File("Velmar")))
            EXPECT_EQ(entry.path().filename().string().rfind(".rinnovo-part-", 0), std::string::npos)
                << entry.path();
        ASSERT_EQ(installation.sandbox.Ending(), "") << "the update server ended mid kill trial";
    }
    std::cout << "Rollback kills (seed " << kSeed << ", "
              << std::chrono::duration_cast<std::chrono::milliseconds>(length).count()
              << " ms long): " << kRollbackKills << " kills, " << damaged << " damaged files, "
              << putBackByTheFirst << " with every file already back, " << endedFirst
              << " moments after the rollback's end drawn again\n";
}
