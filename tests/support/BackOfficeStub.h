#pragma once

#include "support/TempDir.h"

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One request as the back-office stub received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::string body;                                         // the bytes as sent
    bool jsonValid = false;                                   // the body parsed as strict JSON
    nlohmann::json json;                                      // the parsed body, null otherwise

    // Every value sent under a header name (case-insensitive).
    std::vector<std::string> Header(const std::string& name) const;
};

// The stub of tools/back-office, running on a free loopback port for the lifetime of the object.
// It stops by itself should the test process die.
class BackOfficeStub {
public:
    // options are given to the stub as they are, e.g. {"--status", "500"}. Raises when the stub
    // is not listening within five seconds.
    explicit BackOfficeStub(const std::vector<std::string>& options = {});
    ~BackOfficeStub();
    BackOfficeStub(const BackOfficeStub&) = delete;
    BackOfficeStub& operator=(const BackOfficeStub&) = delete;

    // Scheme, host and port, as the deployment setting BackOfficeAddress holds them.
    const std::string& Address() const { return m_address; }
    // Every request recorded so far; the stub records a request before it answers it.
    std::vector<ReceivedRequest> Requests() const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_address;
};
