#pragma once

#include "support/TempDir.h"

#include <string>
#include <sys/types.h>

// Debian's vsftpd on a free loopback port, for the lifetime of the object: FTP over TLS only
// (logins and data), every data connection required to reuse its control connection's TLS
// session (require_ssl_reuse=YES, vsftpd's own default), with a throw-away certificate for
// 127.0.0.1 made as the sandbox update server makes its own. It serves a folder of the test's to
// the anonymous login: files put in Root() are served, and "/up" takes uploads. It stops with
// every session process it started when the object goes, and is sent SIGTERM should the test
// process die.
class VsftpdServer {
public:
    // Why no vsftpd can run here (not installed, not root: it starts as root and drops to the
    // "ftp" user), empty when it can.
    static std::string Unavailable();

    // Raises when the server does not take connections within ten seconds.
    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    std::string Host() const { return "127.0.0.1"; }
    int Port() const { return m_port; }
    std::string User() const { return "anonymous"; }
    std::string Password() const { return "rinnovo@example.test"; }
    // The CA that signed the server's certificate (made out to 127.0.0.1).
    std::string CaFile() const { return m_dir.File("ca.pem"); }
    // The served folder: the server's "/".
    std::string Root() const { return m_dir.File("root"); }
    // What the server said on its standard error (its "500 OOPS" at start).
    std::string Errors() const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
