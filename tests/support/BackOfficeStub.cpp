/*
 * Runs the back-office stub as a child process and talks to it through two files in a temporary
 * folder. The constructor waits for the ready file and takes the address from it; Requests parses
 * the record file, one JSON object per line. The destructor ends and reaps the process.
 */
#include "support/BackOfficeStub.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <strings.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

// Turns two hex digits into one byte, so "c389" gives the bytes C3 89. Hex keeps bodies that are
// not valid UTF-8 intact inside the JSON record.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A true result also reaps the child, after which its pid must not be signalled or waited for
// again.
bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::vector<std::string> ReceivedRequest::Header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [headerName, value] : headers)
        if (strcasecmp(headerName.c_str(), name.c_str()) == 0)
            values.push_back(value);
    return values;
}

BackOfficeStub::BackOfficeStub(const std::vector<std::string>& options) {
    std::vector<std::string> args = {DEBIAN_PYTHON,  BACK_OFFICE_STUB,
                                     "--ready-file", m_dir.File("ready.json"),
                                     "--record",     m_dir.File("record.jsonl")};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);

    // 100 rounds of 50 ms make the five seconds. A stub that ends early, for instance over a bad
    // option, is noticed within a round.
    for (int i = 0; i < 100 && !std::filesystem::exists(m_dir.File("ready.json")); ++i) {
        if (Exited(m_pid)) {
            m_pid = -1;
            throw std::runtime_error("the back-office stub ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(m_dir.File("ready.json"))) {
        // The destructor does not run after a throw from the constructor, so the process is killed
        // and reaped here.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        throw std::runtime_error("the back-office stub did not start within 5 s");
    }
    m_address = nlohmann::json::parse(m_dir.Read("ready.json")).at("address").get<std::string>();
}

BackOfficeStub::~BackOfficeStub() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // Allows about one second (50 times 20 ms) for an orderly end before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (Exited(m_pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::vector<ReceivedRequest> BackOfficeStub::Requests() const {
    std::vector<ReceivedRequest> requests;
    // The file is read afresh at each call. If it does not exist yet, the loop reads nothing and
    // the result is empty.
    std::ifstream in(m_dir.File("record.jsonl"));
    for (std::string line; std::getline(in, line);) {
        nlohmann::json entry = nlohmann::json::parse(line);
        ReceivedRequest request;
        request.method = entry.at("method");
        request.path = entry.at("path");
        for (const auto& header : entry.at("headers"))
            request.headers.emplace_back(header.at(0), header.at(1));
        request.body = FromHex(entry.at("body_hex"));
        request.jsonValid = entry.at("json_valid");
        request.json = entry.at("json");
        requests.push_back(std::move(request));
    }
    return requests;
}
