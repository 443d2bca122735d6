#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class FtpClient;
}

// The one FTP connection of the wizard to the update server: connect and disconnect, the strict
// change of folder, single-file downloads with their size check, status and progress in the
// window, and abort. Listings and the fetch use the commands on the current folder below.
class FtpSession {
public:
    struct Context {
        GlobalState& state;
        WizardState& wizardState;
        ViewPort& view;
        UpdateLog& log;
        platform::FtpClient& client;
    };

    explicit FtpSession(Context context);

    // Failures are logged and end in EndOnConnectionError; nothing is raised.
    void DoConnectFTP();
    void DoDisconnect();
    // Logs in again with the credentials and the mode of the last DoConnectFTP; raises the
    // client's error when it cannot.
    void Reconnect();
    // True when the server's folder afterwards is exactly `path`; false for a missing folder (a
    // 550 reply, whatever its text); other failures raise.
    [[nodiscard]] bool ChangeDirOnHost(const std::string& path);
    // CWD and PWD without the missing-folder handling: any refusal raises the server's reply;
    // true when the folder read back is exactly `path`.
    [[nodiscard]] bool ChangeFolderStrict(const std::string& path);
    // True when the local file's size equals the size the server announced; never raises. A file
    // the server does not size (a 550 reply among them) is not retrieved and gives false quietly,
    // as probing for the busy marker needs; a 550 reply to RETR, whatever its text, is logged as
    // a missing file, any other failure with the file's name and the reason.
    [[nodiscard]] bool DownloadFile(const std::string& remoteName, const std::string& localPath);
    // Whether the last DownloadFile that failed did so because the server has no such file, as
    // against a transfer that broke: only then is a file the server may leave out known absent.
    bool LastDownloadMissing() const { return m_lastDownloadMissing; }
    void EndOnConnectionError();
    // Raises the reason the last DoConnectFTP failed (the refused port, the unknown host, the
    // login refused), as the log gave it, when the session is not connected.
    void RequireConnection() const;
    // "Interrompi" and the timer: ends the transfer under way.
    void Abort();

    bool IsConnected() const;
    // The folder the server last reported with PWD.
    const std::string& CurrentFolder() const { return m_currentFolder; }
    // Commands on the current folder; failures raise RinnovoError with the server's reply.
    std::vector<std::string> ListCurrentFolder();
    int64_t FileSize(const std::string& name); // -1 when the server gives none
    void RetrieveFile(const std::string& name, const std::string& localPath);
    // The server's MDTM time stamp of the file, empty when it gives none.
    std::string FileTime(const std::string& name);
    // Continues a broken RetrieveFile from `offset` (REST); false when the server refuses REST.
    bool ResumeFile(const std::string& name, const std::string& localPath, int64_t offset);
    void StoreFile(const std::string& localPath, const std::string& name);
    void DeleteFile(const std::string& name);

private:
    bool m_lastDownloadMissing = false;
    // Transfers are synchronous: when a wait starts nothing is in flight, so serving the
    // pending events once (an "Interrompi" click, a timer tick) is all a wait can do.
    void ReadyWait();
    std::string RemotePath(const std::string& name) const;
    void OnStatus(int code, const std::string& text);
    void OnWorkBegin(int64_t expected);
    void OnWork(int64_t count);
    void OnWorkEnd();

    Context m_context;
    std::string m_currentFolder = "/";
    bool m_passive = true;               // the mode of the last DoConnectFTP
    std::string m_connectFailure;        // why the last DoConnectFTP failed; empty once connected
    bool m_passiveOverTlsLogged = false; // said once: over TLS the session is passive whatever the box says
};
