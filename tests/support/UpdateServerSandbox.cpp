#include "support/UpdateServerSandbox.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    // The server looks at its signals five times a second.
    for (int i = 0; i < 150; ++i) {
        if (Exited(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

UpdateServerSandbox::UpdateServerSandbox() : UpdateServerSandbox(Options{}) {}

UpdateServerSandbox::UpdateServerSandbox(const Options& options)
    : m_user(options.user), m_password(options.password) {
    std::vector<std::string> args = {
        DEBIAN_PYTHON,   UPDATE_SERVER_SCRIPT,
        "--user",        options.user,
        "--password",    options.password,
        "--ready-file",  m_dir.File("ready.json"),
        "--root",        m_dir.File("root"),
        "--seed",        options.seed.empty() ? UPDATE_SERVER_SAMPLE : options.seed,
        "--command-log", m_dir.File("commands.jsonl"),
        "--control",     m_dir.File("faults.json")};
    // The server stops with this process; its own idle limit (600 s by default) would end it in
    // the middle of a long test that leaves it quiet for a while, as the rollback kill trials do,
    // and take its CA file with it.
    args.insert(args.end(), {"--idle-seconds", "86400"});
    // The sample release's reference-data archives are made at build, beside the sample tree; its
    // update library is the one built with the tests, signed by the server.
    if (options.seed.empty())
        args.insert(args.end(), {"--seed", SAMPLE_REFERENCE_DATA, "--program",
                                 std::string(SAMPLE_UPDATE_LIBRARY) + "=VelmarUpdate.so"});
    args.insert(args.end(), {"--sign-release", SIGN_RELEASE_TOOL});
    args.insert(args.end(), options.extraOptions.begin(), options.extraOptions.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The server's own messages go to a file, quoted when it fails to start.
    std::string errorFile = m_dir.File("server-stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0]);

    // Making the certificates takes a moment; ten seconds is far beyond it.
    for (int i = 0; i < 200 && !std::filesystem::exists(m_dir.File("ready.json")); ++i) {
        if (Exited(m_pid)) {
            m_pid = -1;
            throw std::runtime_error("the update server ended at start: " + m_dir.Read("server-stderr.txt"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(m_dir.File("ready.json"))) {
        Stop(m_pid);
        m_pid = -1;
        throw std::runtime_error("the update server did not start within 10 s: " +
                                 m_dir.Read("server-stderr.txt"));
    }
    nlohmann::json ready = nlohmann::json::parse(m_dir.Read("ready.json"));
    m_host = ready.at("host").get<std::string>();
    m_ftpPort = ready.at("ftp_port").get<int>();
    m_httpsPort = ready.at("https_port").get<int>();
    m_caFile = ready.at("ca_file").get<std::string>();
    m_publicKey = ready.at("public_key").get<std::string>();
    m_root = ready.at("root").get<std::string>();
    m_serverRootPath = ready.at("server_root_path").get<std::string>();
}

UpdateServerSandbox::~UpdateServerSandbox() {
    if (m_pid > 0)
        Stop(m_pid);
}

std::string UpdateServerSandbox::Ending() const {
    siginfo_t info{};
    // WNOWAIT leaves the ended server to the destructor, which reaps it.
    if (m_pid <= 0 || waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != m_pid)
        return {};
    std::string how = info.si_code == CLD_EXITED ? "exit code " + std::to_string(info.si_status)
                                                 : "signal " + std::to_string(info.si_status);
    return "the sandbox update server ended (" + how + "); its server-stderr.txt:\n" +
           m_dir.Read("server-stderr.txt");
}

void UpdateServerSandbox::SetFaults(const nlohmann::json& switches) const {
    // The server reads the file again when it changes; a rename never shows it half written.
    std::string temporary = m_dir.File("faults.json.tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << switches.dump();
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, m_dir.File("faults.json"));
}

void UpdateServerSandbox::ClearFaults() const {
    std::filesystem::remove(m_dir.File("faults.json"));
}

std::vector<RecordedCommand> UpdateServerSandbox::Commands() const {
    std::string record = m_dir.Read("commands.jsonl");
    std::vector<RecordedCommand> commands;
    size_t start = 0;
    // A line without its line end is still being written.
    for (size_t end; (end = record.find('\n', start)) != std::string::npos; start = end + 1) {
        nlohmann::json entry = nlohmann::json::parse(record.substr(start, end - start));
        RecordedCommand command;
        command.via = entry.at("via").get<std::string>();
        command.session = entry.at("session").is_null() ? 0 : entry.at("session").get<int>();
        command.cmd = entry.at("cmd").get<std::string>();
        command.arg = entry.at("arg").get<std::string>();
        commands.push_back(std::move(command));
    }
    return commands;
}
