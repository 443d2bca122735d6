#pragma once

#include "support/TempDir.h"

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

// One command as the sandbox update server recorded it.
struct RecordedCommand {
    std::string via; // "ftp" or "https"
    int session = 0; // numbers the FTP connections in the order accepted; 0 for https
    std::string cmd; // "CWD", "GET", ...
    std::string arg; // "***" for PASS
};

// The sandbox update server of tools/update-server (FTP and the HTTPS packing page) on free
// loopback ports, over a fresh copy of a release tree, for the lifetime of the object. It signs
// the release with the makers' tool sign-release and keeps its manifest up to date. It stops by
// itself should the test process die.
class UpdateServerSandbox {
public:
    struct Options {
        // Tree copied in as the served root; empty: the sample release tree, with the sample
        // update library built with the tests as "VelmarUpdate.so".
        std::string seed;
        std::string user = "velmar";
        std::string password = "velmar";
        std::vector<std::string> extraOptions; // given to the server as they are
    };

    // Raises when the server is not ready within ten seconds.
    UpdateServerSandbox();
    explicit UpdateServerSandbox(const Options& options);
    ~UpdateServerSandbox();
    UpdateServerSandbox(const UpdateServerSandbox&) = delete;
    UpdateServerSandbox& operator=(const UpdateServerSandbox&) = delete;

    const std::string& Host() const { return m_host; }
    int FtpPort() const { return m_ftpPort; }
    int HttpsPort() const { return m_httpsPort; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // The throw-away CA that signed the HTTPS certificate (the client's TrustedCaFile).
    const std::string& CaFile() const { return m_caFile; }
    // Base64 of the Ed25519 key that signs the updater (the client's UpdateSigningKey).
    const std::string& PublicKey() const { return m_publicKey; }
    // The served folder; files changed there are served at once.
    const std::string& Root() const { return m_root; }
    // Root() + remotePath, for a remote path such as "/Updates/Velmar/UpdProg.txt".
    std::string LocalPath(const std::string& remotePath) const { return m_root + remotePath; }
    const std::string& ServerRootPath() const { return m_serverRootPath; }

    // Replaces the fault switches in force, key by key ({"size_refused", {"*"}}); the server
    // reads them at its next command. The file is written whole and renamed into place.
    void SetFaults(const nlohmann::json& switches) const;
    // Back to the switches given at start.
    void ClearFaults() const;

    // Every command received so far, in order.
    std::vector<RecordedCommand> Commands() const;

    // The server's process: SIGSTOP makes a server that stops answering, SIGCONT brings it back.
    pid_t Pid() const { return m_pid; }

    // Empty while the server runs; once it has ended, how (its exit code or signal) and what it
    // wrote on its standard error (server-stderr.txt: why it stopped), for a test's failure
    // message.
    std::string Ending() const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_host, m_user, m_password, m_caFile, m_publicKey, m_root, m_serverRootPath;
    int m_ftpPort = 0;
    int m_httpsPort = 0;
};
