#pragma once

#include "platform/FtpDialogue.h"
#include "platform/FtpError.h"
#include "platform/NetworkLimits.h"
#include "platform/TlsTrust.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The FTP client of the session with the update server, over libcurl. It owns one curl handle
// from Connect to Quit, and with it the control connection, which curl keeps open between
// commands. Every path on the server is absolute ("/Updates/Velmar/UpdProg.txt"); transfers name
// their file by that path, so they never depend on the server's current folder. Transfers are
// binary; listings travel as text, as curl asks for them.
//
// Every call blocks until its command or transfer ends: the pump event keeps the window alive
// meanwhile (the 45-second timer and "Interrompi" run there) and Abort() ends the command under
// way. Limits of its own end a call on a server that does not answer: a connection (with its
// login) not made within the connect limit, or a command or transfer that moves no byte on
// either connection for the stall limit, raises FtpError::Kind::TimedOut and ends the session.
// A call made while another one runs, from inside an event, is refused with
// FtpError::Kind::Refused, never nested.
//
// Failures raise FtpError (see there); an event handler that raises ends the command, and its
// exception reaches the caller of the command. The password goes to curl only: it is never
// logged, shown in an event or put in an error text.
namespace platform {

// The codes of the status event, numbered as the wizard's FtpStatus counts them.
enum class FtpStatusCode {
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Disconnected = 4,
    TransferStarting = 6, // "Transfer starting": a listing, retrieve or store begins
    Ready = 7,            // "Connection established" after login, "Transfer complete" after a transfer
    Aborted = 8,          // "Transfer aborted"
};

struct FtpEvents {
    std::function<void(FtpStatusCode code, const std::string& text)> status;
    std::function<void(int64_t expectedBytes)> workBegin; // -1 when the size is not known
    std::function<void(int64_t bytesSoFar)> work;
    std::function<void()> workEnd; // after every workBegin, however the transfer ended
    // Called at least every 50 ms while a command or transfer runs, also while the server is
    // silent (about once a second while curl waits for the reply that ends a transfer).
    std::function<void()> pump;
};

// FTP over TLS, explicit: the client asks for it with AUTH TLS on the control connection and
// protects every data connection (PROT P). The server's certificate and name are verified against
// `trust`; a server that does not take AUTH TLS is refused, never spoken to in the clear. The
// session is passive: this platform's libcurl (7.88) never completes the TLS handshake on a data
// connection the server opens, so active mode would hang every transfer. Every data connection
// resumes the control connection's TLS session, as servers require (vsftpd by default); the
// session speaks TLS 1.2, where this libcurl can make sure of that (see Perform). A data
// connection the server refuses (522) raises FtpError::Kind::ServerReply with an Italian text.
struct FtpTls {
    bool enabled = false;
    TlsTrust trust;
};

class FtpClient {
public:
    explicit FtpClient(FtpEvents events = {}, NetworkLimits limits = {});
    // Says goodbye to the server when still connected, waiting two seconds at most, without
    // events. Not to be destroyed from inside one of its own events.
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetEvents(FtpEvents events);

    // Connects over IPv4, without proxy, logs in and changes to the folder "/". A session
    // still open is closed first. In active mode the server connects back to this host. With
    // `tls` enabled, the login and every command and transfer of the session go over TLS, in
    // passive mode whatever `passive` says.
    void Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                 bool passive, const FtpTls& tls = {});
    // The mode of the session: passive also when active was asked for over TLS.
    bool IsPassive() const { return m_passive; }
    // True from a successful Connect until Quit, or until a command finds the server gone
    // (FtpError::Kind::Connection or TimedOut). An aborted command keeps the session: curl drops the
    // control connection then, and the next command logs in again and first returns to the
    // folder of the last successful ChangeDir.
    bool IsConnected() const { return m_connected; }
    // Sends QUIT and closes the connection; nothing happens when not connected.
    void Quit();

    // CWD: the server's reply, whatever it is ("550 No such file or directory" is returned,
    // not raised); raises only when no reply arrived.
    FtpReply ChangeDir(const std::string& folder);
    // PWD: the folder between the first two double quotes of the 257 reply. Raises for any
    // other reply.
    std::string PrintDir();
    // LIST of the folder: the lines of the detailed listing, without line ends.
    std::vector<std::string> List(const std::string& folder);
    // SIZE: the size the server announces, -1 when its reply is not 213.
    int64_t Size(const std::string& path);
    // MDTM: the time stamp of the server's 213 reply as it was sent ("20240301120000"), empty
    // for any other reply.
    std::string ModificationTime(const std::string& path);
    // RETR into localFile: an existing local file is deleted first and the file written anew.
    // When the transfer fails part way, the bytes received so far stay in localFile.
    void Retrieve(const std::string& path, const std::string& localFile);
    // REST `offset`, then RETR: the server's bytes from `offset` on are written after the first
    // `offset` bytes of localFile, a regular file (never a link) that holds at least that many;
    // what it held beyond them is cut off first. The work event counts from `offset`. False,
    // with localFile untouched, when the server refuses REST; fails as Retrieve otherwise.
    bool Resume(const std::string& path, const std::string& localFile, int64_t offset);
    // STOR of localFile, replacing the server's file of that name.
    void Store(const std::string& localFile, const std::string& path);
    // DELE; raises for any reply other than 2xx.
    void Delete(const std::string& path);

    // Ends the command under way as soon as curl calls back (within milliseconds); the
    // command raises FtpError::Kind::Aborted and the status event reports 8. Called from an
    // event handler (the pump); does nothing when no command runs.
    void Abort() { m_abortRequested = true; }

private:
    struct Handles;
    struct HandlesDeleter {
        void operator()(Handles* handles) const;
    };
    struct Request;
    class BusyGuard;

    void Disconnect(bool interactive);
    void Run(Request& request);
    void Perform(Request& request);
    [[noreturn]] void ThrowFailure(Request& request, int curlResult);
    void RequireSession() const;
    bool ControlConnectionLost() const;
    void Status(FtpStatusCode code, const std::string& text) const;
    void Teardown();

    // "host:port", as messages name the server.
    std::string Server() const { return m_host + ":" + std::to_string(m_port); }

    FtpEvents m_events;
    NetworkLimits m_limits;
    std::unique_ptr<Handles, HandlesDeleter> m_handles;
    std::string m_host;
    int m_port = 0;
    std::string m_user;
    std::string m_password;
    bool m_passive = true;
    bool m_tls = false;
    std::string m_caBundle; // the certificates the server may chain to, empty: libcurl's own
    bool m_connected = false;
    bool m_busy = false;
    bool m_abortRequested = false;
    std::string m_folder;     // the server's folder after the last successful ChangeDir
    int m_controlSocket = -1; // the control connection curl kept after the last command, -1 none
};

} // namespace platform
