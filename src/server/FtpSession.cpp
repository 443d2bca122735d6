/*
 * Runs the wizard's FTP conversation over one client and shows its course in the window.
 * Connecting stores the credentials, the mode and any failure reason, which Reconnect and
 * RequireConnection use later. A folder change records what the server reports in m_currentFolder,
 * and the file commands build their absolute paths from it, so the folder must be chosen before
 * they are called. During transfers the client calls back into the On... handlers, which read the
 * expected size and the name of the progress bar from the shared WizardState.
 */
#include "server/FtpSession.h"

#include "common/RinnovoError.h"
#include "platform/FileProbes.h"
#include "platform/FtpClient.h"

#include <climits>

namespace {

// The reply code of a server for a folder or file it does not have, whatever its text ("550 No
// such file or directory", "550 Failed to change directory.", "550 Failed to open file.").
constexpr int kNotFound = 550;

// "Interrompi" is enabled exactly while a folder change or a download runs.
struct AbortButtonOn {
    // Tied to scope so that the button goes off again on every return and also when an exception
    // leaves the function.
    explicit AbortButtonOn(ViewPort& view) : m_view(view) { m_view.SetAbortEnabled(true); }
    ~AbortButtonOn() { m_view.SetAbortEnabled(false); }
    ViewPort& m_view;
};

bool Accepted(int code) {
    return code == 200 || code == 250 || code == 257;
}

} // namespace

// The callbacks capture this, so the session must stay at its address and outlive the client's use
// of them.
FtpSession::FtpSession(Context context) : m_context(std::move(context)) {
    platform::FtpEvents events;
    events.status = [this](platform::FtpStatusCode code, const std::string& text) {
        OnStatus(static_cast<int>(code), text);
    };
    events.workBegin = [this](int64_t expected) { OnWorkBegin(expected); };
    events.work = [this](int64_t count) { OnWork(count); };
    events.workEnd = [this] { OnWorkEnd(); };
    // Lets the window handle its events while the client is busy; without it an abort click could
    // not be served during a transfer.
    events.pump = [this] { m_context.view.Pump(); };
    m_context.client.SetEvents(events);
}

void FtpSession::ReadyWait() {
    m_context.view.Pump();
}

bool FtpSession::IsConnected() const {
    return m_context.client.IsConnected();
}

// Acts on the client alone; AbortRequested is not set here.
void FtpSession::Abort() {
    m_context.client.Abort();
}

// The root already ends in a slash: "/" and "a.txt" give "/a.txt", while "/upd" gives
// "/upd/a.txt".
std::string FtpSession::RemotePath(const std::string& name) const {
    return m_currentFolder == "/" ? "/" + name : m_currentFolder + "/" + name;
}

// An open connection is closed first, so calling this again starts afresh. Success or failure is
// not returned: callers find it in IsConnected, ConnectionFailed or a later RequireConnection.
void FtpSession::DoConnectFTP() {
    GlobalState& state = m_context.state;
    UpdateLog& log = m_context.log;
    const DeploySettings& deploy = m_context.wizardState.Deploy;
    if (IsConnected()) {
        if (state.DebugMode)
            log.LogMessage("DEBUG: DoConnectFTP: già connesso, mi disconnetto");
        DoDisconnect();
    }
    // Kept in the global state because Reconnect logs in from there and not from the deploy
    // settings.
    state.FtpUser = deploy.FtpUser;
    state.FtpPassword = deploy.FtpPassword;
    const std::string& host = deploy.UpdateServerHost;
    log.LogMessage("Connessione a \"" + host + "\"");
    try {
        if (state.DebugMode)
            log.LogMessage("DEBUG: Connecting to host: " + host + " User/password");
        m_passive = m_context.view.IsChecked("cbPassiveMode");
        m_context.client.Connect(host, deploy.UpdateServerFtpPort, state.FtpUser, state.FtpPassword,
                                 m_passive,
                                 platform::FtpTls{deploy.UpdateServerFtps, {deploy.TrustedCaFile, {}}});
        m_currentFolder = "/";
        m_connectFailure.clear();
        // Logged only when the box is unchecked, the one case where the mode used differs from the
        // user's choice, and once in the session's lifetime.
        if (deploy.UpdateServerFtps && !m_context.view.IsChecked("cbPassiveMode") &&
            !m_passiveOverTlsLogged) {
            log.LogMessage("Connessione protetta (FTP su TLS): si usa la modalità passiva");
            m_passiveOverTlsLogged = true;
        }
        if (state.DebugMode)
            log.LogMessage("DEBUG: Connesso a " + host);
    } catch (const std::exception& error) {
        // Saved even when the user aborted and nothing is logged, so that RequireConnection can
        // still give the reason.
        m_connectFailure = error.what();
        if (!state.AbortRequested)
            log.LogMessage(error.what());
        EndOnConnectionError();
    }
    ReadyWait();
}

void FtpSession::DoDisconnect() {
    ReadyWait();
    // Tested after the pending events have been served, so that it reflects whatever they did to
    // the connection.
    if (!IsConnected())
        return;
    m_context.client.Quit();
    m_context.log.LogMessage("Disconnesso");
}

// Host, port and TLS settings are read anew, while the login and m_passive come from the last
// DoConnectFTP. There is no handler here, so a failure reaches the caller and m_connectFailure
// stays as it was.
void FtpSession::Reconnect() {
    const GlobalState& state = m_context.state;
    const DeploySettings& deploy = m_context.wizardState.Deploy;
    m_context.client.Connect(deploy.UpdateServerHost, deploy.UpdateServerFtpPort, state.FtpUser,
                             state.FtpPassword, m_passive,
                             platform::FtpTls{deploy.UpdateServerFtps, {deploy.TrustedCaFile, {}}});
    // Paths start from the root again after a login; a caller that was working in another folder
    // has to change to it once more.
    m_currentFolder = "/";
}

// Returns silently when there is no connection but also no recorded failure, for instance before
// the first connect; the command that follows then meets the missing connection itself.
void FtpSession::RequireConnection() const {
    if (!IsConnected() && !m_connectFailure.empty())
        throw RinnovoError(m_connectFailure);
}

bool FtpSession::ChangeDirOnHost(const std::string& path) {
    GlobalState& state = m_context.state;
    UpdateLog& log = m_context.log;
    // After a connection that failed, its reason, not that there is no connection.
    RequireConnection();
    // Clears a request left by an earlier operation, which would otherwise still count against
    // this one.
    state.AbortRequested = false;
    AbortButtonOn abortButton(m_context.view);
    if (state.DebugMode)
        log.LogMessage("DEBUG: ChangeDirOnHost=" + path);
    platform::FtpReply reply = m_context.client.ChangeDir(path);
    // Has to precede the general check, which would raise for this code too. m_currentFolder keeps
    // its former value.
    if (reply.code == kNotFound) {
        log.LogMessage("Non esiste la directory \"" + path + "\" sul server.");
        return false;
    }
    if (!Accepted(reply.code))
        throw RinnovoError(reply.text);
    // The server's own spelling is stored and compared. If "/upd/" is asked for and "/upd"
    // reported, the result is false although the folder has changed and later commands use it.
    m_currentFolder = m_context.client.PrintDir();
    bool result = m_currentFolder == path;
    if (state.DebugMode)
        log.LogMessage(std::string("DEBUG: ChangeDirOnHost: result=") + (result ? "True" : "False"));
    return result;
}

// Unlike ChangeDirOnHost, it leaves AbortRequested and the abort button alone and writes nothing
// to the log.
bool FtpSession::ChangeFolderStrict(const std::string& path) {
    RequireConnection();
    platform::FtpReply reply = m_context.client.ChangeDir(path);
    if (!Accepted(reply.code))
        throw RinnovoError(reply.text);
    m_currentFolder = m_context.client.PrintDir();
    return m_currentFolder == path;
}

// Asks for the size, retrieves the file, then compares the local size with the announced one. A
// mismatch returns false without a log line and with LastDownloadMissing false. A partial local
// file is not removed here.
bool FtpSession::DownloadFile(const std::string& remoteName, const std::string& localPath) {
    GlobalState& state = m_context.state;
    WizardState& wizardState = m_context.wizardState;
    state.AbortRequested = false;
    m_lastDownloadMissing = false;
    AbortButtonOn abortButton(m_context.view);
    try {
        ReadyWait();
        int64_t size = m_context.client.Size(RemotePath(remoteName));
        // Set before Retrieve because the progress handlers read it. The field has 32 bits, so a
        // size above INT32_MAX is stored as -1 and the file is not retrieved.
        wizardState.RemoteFileSize = size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
        if (wizardState.RemoteFileSize < 0) {
            // Looks at the client's answer, not the stored field: a file of 3000000000 bytes also
            // ends as -1 but is not reported as missing.
            m_lastDownloadMissing = size < 0;
            return false;
        }
        m_context.client.Retrieve(RemotePath(remoteName), localPath);
        ReadyWait();
        return platform::LocalFileSize(localPath) == wizardState.RemoteFileSize;
    } catch (const platform::FtpError& error) {
        // Both conditions are needed, since the code only means a missing file when the error is a
        // server reply. An aborted transfer passes both branches and returns false without a log
        // line.
        if (error.Reason() == platform::FtpError::Kind::ServerReply && error.Code() == kNotFound) {
            m_lastDownloadMissing = true;
            m_context.log.LogMessage("File \"" + remoteName + "\" non trovato sul server");
        } else if (error.Reason() != platform::FtpError::Kind::Aborted)
            m_context.log.LogMessage("Trasferimento del file \"" + remoteName +
                                     "\" non riuscito: " + error.what());
        return false;
    } catch (const std::exception& error) {
        m_context.log.LogMessage("Trasferimento del file \"" + remoteName +
                                 "\" non riuscito: " + error.what());
        return false;
    }
}

// Switches the button off directly, since DoConnectFTP holds no AbortButtonOn, then moves the
// wizard to its results page.
void FtpSession::EndOnConnectionError() {
    m_context.state.ConnectionFailed = true;
    m_context.view.SetAbortEnabled(false);
    m_context.view.ShowPage(WizardPage::nbpRisultati);
}

std::vector<std::string> FtpSession::ListCurrentFolder() {
    return m_context.client.List(m_currentFolder);
}

int64_t FtpSession::FileSize(const std::string& name) {
    return m_context.client.Size(RemotePath(name));
}

// Sets no RemoteFileSize and checks no size, unlike DownloadFile; progress is shown against
// whatever value the field already holds.
void FtpSession::RetrieveFile(const std::string& name, const std::string& localPath) {
    m_context.client.Retrieve(RemotePath(name), localPath);
}

std::string FtpSession::FileTime(const std::string& name) {
    return m_context.client.ModificationTime(RemotePath(name));
}

bool FtpSession::ResumeFile(const std::string& name, const std::string& localPath, int64_t offset) {
    return m_context.client.Resume(RemotePath(name), localPath, offset);
}

void FtpSession::StoreFile(const std::string& localPath, const std::string& name) {
    m_context.client.Store(localPath, RemotePath(name));
}

void FtpSession::DeleteFile(const std::string& name) {
    m_context.client.Delete(RemotePath(name));
}

void FtpSession::OnStatus(int code, const std::string& text) {
    m_context.wizardState.FtpStatus = code;
    m_context.view.SetStatusPanel(0, text);
}

// The client's expected count is ignored in favour of RemoteFileSize, so that bar and text share
// one total. An empty bar name means that no bar is shown.
void FtpSession::OnWorkBegin(int64_t) {
    const std::string& bar = m_context.wizardState.TransferProgressBar;
    if (bar.empty())
        return;
    m_context.view.SetProgress(bar, 0);
    m_context.view.SetProgressMax(bar, m_context.wizardState.RemoteFileSize);
}

void FtpSession::OnWork(int64_t count) {
    const WizardState& wizardState = m_context.wizardState;
    // Without a known size there is no total to show and no scale for the bar, so only the running
    // count appears.
    if (wizardState.RemoteFileSize < 0) {
        m_context.view.SetStatusPanel(1, std::to_string(count) + " bytes");
        return;
    }
    m_context.view.SetStatusPanel(1, std::to_string(count) + " bytes di " +
                                         std::to_string(wizardState.RemoteFileSize));
    // The comparison keeps the bar within its maximum and also makes the cast to int lossless, as
    // RemoteFileSize is a 32-bit value.
    if (!wizardState.TransferProgressBar.empty() && count <= wizardState.RemoteFileSize)
        m_context.view.SetProgress(wizardState.TransferProgressBar, static_cast<int>(count));
}

void FtpSession::OnWorkEnd() {
    m_context.view.SetStatusPanel(1, "");
    const WizardState& wizardState = m_context.wizardState;
    // Fills the bar to its maximum; an unknown size of -1 becomes 0.
    if (!wizardState.TransferProgressBar.empty())
        m_context.view.SetProgress(wizardState.TransferProgressBar, std::max(wizardState.RemoteFileSize, 0));
}
