#pragma once

#include "platform/firebird/ConnectParams.h"
#include "support/TempDir.h"

#include <string>
#include <sys/types.h>

// A port of 127.0.0.1 nothing listens on (free when asked).
int FreeLoopbackPort();

// A Firebird server of the test's own on 127.0.0.1: a free port, a private configuration folder
// with its own security database and a SYSDBA password it makes up, its own lock folder. A
// Firebird server of the system, if one runs, is neither used nor touched. Stopped (SIGTERM)
// when the object goes. Raises std::runtime_error when it does not start in time.
class FirebirdServer {
public:
    FirebirdServer();
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    int Port() const { return m_port; }
    // "127.0.0.1/<port>:", to put before an absolute database path.
    std::string Prefix() const;
    const std::string& Password() const { return m_password; }
    // SYSDBA with this server's password, for the database at `path`.
    platform::firebird::ConnectParams Params(const std::string& path, int dialect = 3,
                                             const std::string& charSet = {}) const;

    // Ends the server at once (SIGKILL), as a crash or a pulled plug would.
    void Kill();
    // Starts the server again on the same port, with the same configuration and password;
    // raises std::runtime_error when it does not come up.
    void Restart();

private:
    void WriteConfiguration(int port) const;
    void CreateSecurityDatabase() const;
    bool Start(int port);

    TempDir m_root;
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
};
