#include "platform/FtpClient.h"

#include "platform/CurlSetup.h"
#include "platform/FileIo.h"
#include "platform/NetworkFailure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// curl sleeps at most this long between two calls of the progress callback, so the pump keeps
// its pace also while the server is silent.
constexpr int kWakeMs = 50;
// While data flows curl calls back for every block; the window needs a pump far less often.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// The longest waits curl accepts, in place of its own limits for a reply and for the server's
// data connection: the stall limit, counted here on both connections, ends those waits.
constexpr long kNoLimitMs = INT_MAX;
constexpr long kNoLimitSeconds = INT_MAX / 1000;
// The destructor runs without a pump, so nobody could abort a wait for a silent server.
constexpr auto kGoodbyeWait = std::chrono::seconds(2);

const char* kTransferAborted = "Transfer aborted";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

FtpError Refused(const std::string& text) {
    return FtpError(FtpError::Kind::Refused, 0, text);
}

// Every path is absolute; a line end in it would let the text after it reach the server as
// a command of its own.
void CheckPath(const std::string& path) {
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw Refused("Percorso FTP non valido: contiene un carattere di fine riga");
    if (path.empty() || path[0] != '/')
        throw Refused("Percorso FTP non assoluto: \"" + path + "\"");
}

// The address of a path on the server. The path goes in after the root's slash
// ("ftp://host:21//Updates/Velmar/x"), so that curl sends it whole ("RETR /Updates/Velmar/x");
// blanks and other characters are escaped and curl sends them back as they were.
std::string Url(const std::string& host, int port, const std::string& path) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    char* text = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, ("/" + path).c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw Refused("Nome del server FTP non valido: \"" + host + "\"");
    std::string result = text;
    curl_free(text);
    return result;
}

FtpError NoUsableReply(const FtpReply& reply, const char* command) {
    if (reply.code == 0)
        return FtpError(FtpError::Kind::Connection, 0,
                        std::string("Nessuna risposta del server al comando ") + command);
    return FtpError(FtpError::Kind::ServerReply, reply.code, reply.text);
}

// The size in a "213 <size>" reply, -1 when it is not a plain decimal number.
int64_t SizeInReply(const std::string& text) {
    std::string digits = text.substr(text.size() > 4 ? 4 : text.size());
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\r' || digits.back() == '\n'))
        digits.pop_back();
    int64_t size = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || size < 0)
        return -1;
    return size;
}

// A 522 answers a protected data connection the server would not take. The usual reason is
// that its TLS session is not the control connection's, resumed (vsftpd's "522 SSL connection
// failed: session reuse required"); the server's own words follow in parentheses.
std::string ProtectedDataRefused(const std::string& server, const std::string& reply) {
    std::string lower = reply;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string why = lower.find("reuse") != std::string::npos
                          ? "il server richiede il riuso della sessione TLS della connessione di controllo "
                            "su ogni connessione dati, e questa non l'ha ripresa"
                          : "la negoziazione TLS della connessione dati non è riuscita";
    return "Il server FTP " + server + " ha rifiutato la connessione dati protetta (FTP su TLS): " + why +
           " (" + reply + ")";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

struct FtpClient::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = "";
};

void FtpClient::HandlesDeleter::operator()(Handles* handles) const {
    if (handles->easy)
        curl_easy_cleanup(handles->easy);
    if (handles->multi)
        curl_multi_cleanup(handles->multi); // closes the connection it kept
    delete handles;
}

// Marks the client busy for one public call, so that a call from inside an event is refused.
class FtpClient::BusyGuard {
public:
    explicit BusyGuard(FtpClient& client) : m_client(client) {
        if (client.m_busy)
            throw Refused("Il client FTP è occupato da un altro comando");
        client.m_busy = true;
        client.m_abortRequested = false;
    }
    ~BusyGuard() { m_client.m_busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    FtpClient& m_client;
};

// One run of curl: a list of commands, then at most one transfer.
struct FtpClient::Request {
    enum class Body { None, Listing, Download, Upload };

    Request(FtpClient& owner, Body kind, std::string remotePath)
        : client(owner), body(kind), path(std::move(remotePath)) {}

    FtpClient& client;
    Body body;
    std::string path; // empty: commands only, on the root's address
    std::vector<std::string> commands;
    // After an abort curl logs in again, in "/": the folder the session was in comes first.
    bool keepsFolder = true;
    bool announceGreeting = false;
    std::optional<SteadyClock::time_point> deadline; // set: no pump, stop at that time

    std::string localFile;
    File file;
    int64_t expectedBytes = -1;
    int64_t resumeFrom = 0; // bytes of localFile kept before a resumed transfer's first byte
    std::string listing;
    std::string localFailure; // what failed on the local side, with localErrno
    int localErrno = 0;

    int64_t reportedBytes = 0;
    int64_t transferredBytes = 0;
    SteadyClock::time_point lastPump{};
    SteadyClock::time_point lastActivity{}; // the last byte received, or sent on the data connection
    bool stalled = false;
    long systemError = 0;
    std::exception_ptr handlerError;
    FtpDialogue dialogue;

    // Runs an event handler; what it raises stops the request and reaches the caller later,
    // since it must not cross curl.
    template <typename Handler> void Guarded(Handler handler) {
        if (handlerError)
            return;
        try {
            handler();
        } catch (...) {
            handlerError = std::current_exception();
        }
    }

    bool Proceed(int64_t bytes) {
        if (deadline)
            return SteadyClock::now() < *deadline;
        if (body != Body::None && bytes != reportedBytes) {
            reportedBytes = bytes;
            lastActivity = SteadyClock::now();
            Guarded([&] {
                if (client.m_events.work)
                    client.m_events.work(resumeFrom + bytes);
            });
        }
        SteadyClock::time_point now = SteadyClock::now();
        if (now - lastPump >= kPumpInterval) {
            lastPump = now;
            Guarded([&] {
                if (client.m_events.pump)
                    client.m_events.pump();
            });
        }
        // After the pump, so that the wizard's timer, when it runs out at the same moment, acts first.
        if (SteadyClock::now() - lastActivity > client.m_limits.stall)
            stalled = true;
        return !handlerError && !client.m_abortRequested && !stalled;
    }

    static int OnProgress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto& request = *static_cast<Request*>(data);
        return request.Proceed(request.body == Body::Upload ? uploaded : downloaded) ? 0 : 1;
    }

    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
        auto& request = *static_cast<Request*>(userData);
        if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT)
            request.lastActivity = SteadyClock::now();
        if (type == CURLINFO_HEADER_OUT) {
            request.dialogue.Sent({data, size});
        } else if (type == CURLINFO_HEADER_IN) {
            bool greeted = request.dialogue.Greeted();
            request.dialogue.Received({data, size});
            if (request.announceGreeting && !greeted && request.dialogue.Greeted())
                request.Guarded([&] { request.client.Status(FtpStatusCode::Connected, "Connected"); });
        }
        return 0;
    }

    static size_t OnListing(char* data, size_t size, size_t count, void* userData) {
        auto& request = *static_cast<Request*>(userData);
        try {
            request.listing.append(data, size * count);
            return size * count;
        } catch (const std::exception&) {
            return 0; // curl ends the transfer with a write error
        }
    }

    static size_t OnDownload(char* data, size_t size, size_t count, void* userData) {
        auto& request = *static_cast<Request*>(userData);
        size_t bytes = size * count;
        // Opened at the first byte, so that a refused RETR leaves no file behind.
        if (!request.file && !request.OpenDownload())
            return 0;
        if (bytes > 0 && std::fwrite(data, 1, bytes, request.file.get()) != bytes) {
            request.LocalFailure("Impossibile scrivere il file \"" + request.localFile + "\"");
            return 0;
        }
        return bytes;
    }

    static size_t OnUpload(char* buffer, size_t size, size_t count, void* userData) {
        auto& request = *static_cast<Request*>(userData);
        size_t bytes = std::fread(buffer, 1, size * count, request.file.get());
        if (bytes == 0 && std::ferror(request.file.get())) {
            request.LocalFailure("Impossibile leggere il file \"" + request.localFile + "\"");
            return CURL_READFUNC_ABORT;
        }
        return bytes;
    }

    // The local file was removed before the transfer: a new file is made, and whatever stands at
    // its name by now (a link) is neither followed nor written.
    bool OpenDownload() {
        int fd = open(localFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            file.reset(fdopen(fd, "wb"));
            if (!file)
                close(fd);
        }
        if (!file)
            LocalFailure("Impossibile creare il file \"" + localFile + "\"");
        return file != nullptr;
    }

    void LocalFailure(const std::string& what) {
        localFailure = what;
        localErrno = errno != 0 ? errno : EIO;
    }

    // After a successful transfer: an empty file still gets its local copy, and the copy is
    // complete only once it is closed.
    void Finish() {
        if (body != Body::Download)
            return;
        if (!file && !OpenDownload())
            throw FtpError(FtpError::Kind::LocalFile, localErrno,
                           localFailure + ": " + SystemErrorText(localErrno));
        if (std::fclose(file.release()) != 0) {
            LocalFailure("Impossibile scrivere il file \"" + localFile + "\"");
            throw FtpError(FtpError::Kind::LocalFile, localErrno,
                           localFailure + ": " + SystemErrorText(localErrno));
        }
    }
};

FtpClient::FtpClient(FtpEvents events, NetworkLimits limits)
    : m_events(std::move(events)), m_limits(limits) {}

FtpClient::~FtpClient() {
    if (m_connected && !m_busy) {
        try {
            Disconnect(false);
        } catch (...) {
            // The session ends anyway; a destructor reports nothing.
        }
    }
    Teardown();
}

void FtpClient::SetEvents(FtpEvents events) {
    // Replacing a handler while it runs would destroy it under its own feet.
    if (m_busy)
        throw Refused("Il client FTP è occupato da un altro comando");
    m_events = std::move(events);
}

void FtpClient::Status(FtpStatusCode code, const std::string& text) const {
    if (m_events.status)
        m_events.status(code, text);
}

void FtpClient::RequireSession() const {
    if (!m_connected)
        throw Refused("Non connesso al server FTP");
}

bool FtpClient::ControlConnectionLost() const {
    if (m_controlSocket < 0)
        return true;
    // An open, idle control connection has nothing to read; one the server closed (or ended
    // with "421") reads at once.
    pollfd probe{m_controlSocket, POLLIN, 0};
    return poll(&probe, 1, 0) != 0;
}

void FtpClient::Teardown() {
    // curl says QUIT itself when it closes a connection and waits for the answer without a
    // pump; by then the server has had its QUIT, or the session is being dropped.
    if (m_controlSocket >= 0)
        shutdown(m_controlSocket, SHUT_RDWR);
    m_handles.reset();
    m_controlSocket = -1;
    m_connected = false;
    m_folder.clear();
    m_password.clear();
}

void FtpClient::Connect(const std::string& host, int port, const std::string& user,
                        const std::string& password, bool passive, const FtpTls& tls) {
    BusyGuard guard(*this);
    if (m_connected)
        Disconnect(true);
    Teardown();
    if (port < 1 || port > 65535)
        throw Refused("Porta del server FTP non valida: " + std::to_string(port));
    Url(host, port, "");
    std::string bundle, trustError;
    if (tls.enabled && !BuildTrustBundle(tls.trust, bundle, trustError))
        throw FtpError(FtpError::Kind::LocalFile, 0,
                       "Connessione protetta al server FTP non possibile: " + trustError);

    std::unique_ptr<Handles, HandlesDeleter> handles(new Handles);
    handles->easy = curl_easy_init();
    handles->multi = curl_multi_init();
    if (!handles->easy || !handles->multi)
        throw FtpError(FtpError::Kind::Connection, 0, "Impossibile preparare il client FTP");
    m_handles = std::move(handles);
    m_host = host;
    m_port = port;
    m_user = user;
    m_password = password;
    m_passive = passive || tls.enabled;
    m_tls = tls.enabled;
    m_caBundle = std::move(bundle);

    Status(FtpStatusCode::Connecting, "Connecting to " + host + ":" + std::to_string(port));
    Request request(*this, Request::Body::None, "");
    request.commands = {"*CWD /"};
    request.announceGreeting = true;
    try {
        Run(request);
        FtpReply reply = request.dialogue.ReplyTo("CWD");
        if (reply.code / 100 != 2)
            throw NoUsableReply(reply, "CWD");
    } catch (const FtpError& error) {
        Teardown();
        Status(FtpStatusCode::Disconnected, "Disconnected");
        // The server's 530 answers USER or PASS: the operator reads it as a refused login.
        if (error.Reason() == FtpError::Kind::ServerReply && error.Code() == 530)
            throw FtpError(error.Reason(), error.Code(),
                           NetworkFailureText(NetworkFailure::LoginRefused, Server(), error.what()));
        throw;
    } catch (...) {
        Teardown();
        Status(FtpStatusCode::Disconnected, "Disconnected");
        throw;
    }
    m_connected = true;
    m_folder = "/";
    Status(FtpStatusCode::Ready, "Connection established");
}

void FtpClient::Quit() {
    BusyGuard guard(*this);
    if (m_connected)
        Disconnect(true);
}

void FtpClient::Disconnect(bool interactive) {
    if (interactive)
        Status(FtpStatusCode::Disconnecting, "Disconnecting");
    // After an abort curl has closed the connection already: logging in again only to say
    // goodbye would be pointless.
    if (!ControlConnectionLost()) {
        Request request(*this, Request::Body::None, "");
        request.commands = {"*QUIT"};
        request.keepsFolder = false;
        if (!interactive)
            request.deadline = SteadyClock::now() + kGoodbyeWait;
        try {
            Perform(request);
        } catch (const FtpError&) {
            // The session ends either way.
        } catch (...) {
            Teardown();
            throw;
        }
    }
    Teardown();
    if (interactive)
        Status(FtpStatusCode::Disconnected, "Disconnected");
}

FtpReply FtpClient::ChangeDir(const std::string& folder) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(folder);
    Request request(*this, Request::Body::None, "");
    request.commands = {"*CWD " + folder};
    request.keepsFolder = false;
    Run(request);
    FtpReply reply = request.dialogue.ReplyTo("CWD");
    if (reply.code == 0)
        throw NoUsableReply(reply, "CWD");
    if (reply.code / 100 == 2)
        m_folder = folder;
    return reply;
}

std::string FtpClient::PrintDir() {
    BusyGuard guard(*this);
    RequireSession();
    Request request(*this, Request::Body::None, "");
    request.commands = {"*PWD"};
    Run(request);
    FtpReply reply = request.dialogue.ReplyTo("PWD");
    std::string folder;
    if (reply.code != 257 || !QuotedFolder(reply.text, folder))
        throw NoUsableReply(reply, "PWD");
    return folder;
}

std::vector<std::string> FtpClient::List(const std::string& folder) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(folder);
    Request request(*this, Request::Body::Listing, folder.back() == '/' ? folder : folder + "/");
    Run(request);
    return SplitLines(request.listing);
}

int64_t FtpClient::Size(const std::string& path) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    Request request(*this, Request::Body::None, "");
    // Servers answer SIZE in binary mode only, and a listing or a new login leaves the
    // connection in text mode.
    request.commands = {"*TYPE I", "*SIZE " + path};
    Run(request);
    FtpReply reply = request.dialogue.ReplyTo("SIZE");
    if (reply.code == 0)
        throw NoUsableReply(reply, "SIZE");
    return reply.code == 213 ? SizeInReply(reply.text) : -1;
}

std::string FtpClient::ModificationTime(const std::string& path) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    Request request(*this, Request::Body::None, "");
    request.commands = {"*MDTM " + path};
    Run(request);
    FtpReply reply = request.dialogue.ReplyTo("MDTM");
    if (reply.code == 0)
        throw NoUsableReply(reply, "MDTM");
    if (reply.code != 213 || reply.text.size() <= 4)
        return "";
    std::string stamp = reply.text.substr(4);
    while (!stamp.empty() && (stamp.back() == ' ' || stamp.back() == '\r' || stamp.back() == '\n'))
        stamp.pop_back();
    return stamp;
}

bool FtpClient::Resume(const std::string& path, const std::string& localFile, int64_t offset) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    auto localError = [&](const std::string& what) {
        int error = errno != 0 ? errno : EIO;
        return FtpError(FtpError::Kind::LocalFile, error,
                        what + " \"" + localFile + "\": " + SystemErrorText(error));
    };
    // Root appends here: a link put in the part's place is not followed.
    int fd = open(localFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw localError("Impossibile riaprire il file");
    struct stat info {};
    errno = 0;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && offset >= 0 && info.st_size >= offset;
    if (usable)
        usable = ftruncate(fd, offset) == 0 && lseek(fd, 0, SEEK_END) == offset;
    Request request(*this, Request::Body::Download, path);
    if (usable)
        request.file.reset(fdopen(fd, "wb"));
    if (!request.file) {
        if (errno == 0)
            errno = EINVAL;
        close(fd);
        throw localError("Impossibile riprendere il trasferimento nel file");
    }
    request.localFile = localFile;
    request.resumeFrom = offset;
    try {
        Run(request);
    } catch (const FtpError& error) {
        FtpReply rest = request.dialogue.ReplyTo("REST");
        if (error.Reason() == FtpError::Kind::ServerReply && rest.code != 0 && rest.code != 350)
            return false;
        throw;
    }
    return true;
}

void FtpClient::Retrieve(const std::string& path, const std::string& localFile) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    if (unlink(localFile.c_str()) != 0 && errno != ENOENT)
        throw FtpError(FtpError::Kind::LocalFile, 0,
                       "Impossibile eliminare il file \"" + localFile + "\": " + SystemErrorText(errno));
    Request request(*this, Request::Body::Download, path);
    request.localFile = localFile;
    Run(request);
}

void FtpClient::Store(const std::string& localFile, const std::string& path) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    Request request(*this, Request::Body::Upload, path);
    request.localFile = localFile;
    request.file.reset(std::fopen(localFile.c_str(), "rbe"));
    struct stat info {};
    if (!request.file || fstat(fileno(request.file.get()), &info) != 0)
        throw FtpError(FtpError::Kind::LocalFile, 0,
                       "Impossibile leggere il file \"" + localFile + "\": " + SystemErrorText(errno));
    request.expectedBytes = info.st_size;
    Run(request);
}

void FtpClient::Delete(const std::string& path) {
    BusyGuard guard(*this);
    RequireSession();
    CheckPath(path);
    Request request(*this, Request::Body::None, "");
    request.commands = {"*DELE " + path};
    Run(request);
    FtpReply reply = request.dialogue.ReplyTo("DELE");
    if (reply.code / 100 != 2)
        throw NoUsableReply(reply, "DELE");
}

void FtpClient::Run(Request& request) {
    bool transfer = request.body != Request::Body::None;
    if (transfer) {
        Status(FtpStatusCode::TransferStarting, "Transfer starting");
        if (m_events.workBegin)
            m_events.workBegin(request.expectedBytes);
    }
    try {
        Perform(request);
        request.Finish();
    } catch (const FtpError& error) {
        if (transfer && m_events.workEnd)
            m_events.workEnd();
        if (error.Reason() == FtpError::Kind::Aborted)
            Status(FtpStatusCode::Aborted, kTransferAborted);
        bool lost =
            error.Reason() == FtpError::Kind::Connection || error.Reason() == FtpError::Kind::TimedOut;
        if (lost && m_connected) {
            Teardown();
            Status(FtpStatusCode::Disconnected, "Disconnected");
        }
        throw;
    } catch (...) {
        if (transfer && m_events.workEnd)
            m_events.workEnd();
        throw;
    }
    if (transfer) {
        if (request.transferredBytes != request.reportedBytes && m_events.work)
            m_events.work(request.resumeFrom + request.transferredBytes);
        if (m_events.workEnd)
            m_events.workEnd();
        Status(FtpStatusCode::Ready, "Transfer complete");
    }
}

void FtpClient::Perform(Request& request) {
    CURL* easy = m_handles->easy;
    CURLM* multi = m_handles->multi;
    curl_easy_reset(easy);
    m_handles->errorText[0] = '\0';

    if (request.keepsFolder && m_connected && m_folder != "/" && ControlConnectionLost())
        request.commands.insert(request.commands.begin(), "*CWD " + m_folder);
    CurlList commands;
    if (!AppendCurlLines(commands, request.commands))
        throw FtpError(FtpError::Kind::Connection, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    std::string url = Url(m_host, m_port, request.path);
    CurlList restCommand;
    if (request.resumeFrom > 0 &&
        !AppendCurlLines(restCommand, {"REST " + std::to_string(request.resumeFrom)}))
        throw FtpError(FtpError::Kind::Connection, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY));

    using Body = Request::Body;
    CURLcode set = FirstRefusal({
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_handles->errorText),
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp"),
        curl_easy_setopt(easy, CURLOPT_USERNAME, m_user.c_str()),
        curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.c_str()),
        curl_easy_setopt(easy, CURLOPT_PROXY, ""), // also when the environment names one
        curl_easy_setopt(easy, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4)),
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD)),
        curl_easy_setopt(easy, CURLOPT_FTPPORT, m_passive ? nullptr : "-"),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect.count())),
        curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, kNoLimitMs),
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, kNoLimitSeconds),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_QUOTE, commands.get()),
        // The dialogue is read from curl's trace of the control connection.
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L),
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Request::OnDebug),
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &request),
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Request::OnProgress),
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &request),
    });
    auto option = [&](CURLcode result) {
        if (set == CURLE_OK)
            set = result;
    };
    if (m_tls) {
        option(curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
        option(curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS)));
        option(VerifyTlsServer(easy, m_caBundle));
        // Servers take a protected data connection only when it resumes the control connection's
        // TLS session (vsftpd's require_ssl_reuse, its default) and answer 522 otherwise. With
        // TLS 1.3 a session is resumed from a ticket the server sends after a handshake, and this
        // libcurl (7.88) can neither wait for the control connection's ticket nor choose the
        // ticket a data connection shows: it keeps whichever ticket it read last, a data
        // connection's among them, and never reads an upload's. Against vsftpd and the sandbox a
        // download after a listing and an upload was refused in most runs. With TLS 1.2 every data
        // connection resumes the control connection's own session by its id, known from the
        // handshake, so FTP over TLS stays at 1.2.
        option(curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                                static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                    static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2)));
        option(curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 1L));
    }
    switch (request.body) {
    case Body::None:
        option(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
        break;
    case Body::Listing:
        option(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnListing));
        option(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request));
        break;
    case Body::Download:
        // The caller asks for the size itself; curl would send a SIZE of its own before RETR.
        option(curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L));
        // REST goes right before RETR, unmarked, so that a refusal ends the request before the
        // server sends the whole file; curl itself takes it for a plain download.
        if (restCommand)
            option(curl_easy_setopt(easy, CURLOPT_PREQUOTE, restCommand.get()));
        option(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnDownload));
        option(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request));
        break;
    case Body::Upload:
        option(curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L));
        option(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Request::OnUpload));
        option(curl_easy_setopt(easy, CURLOPT_READDATA, &request));
        option(
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.expectedBytes)));
        break;
    }
    if (set != CURLE_OK)
        throw FtpError(FtpError::Kind::Connection, 0,
                       std::string("Impostazione del client FTP rifiutata: ") + curl_easy_strerror(set));

    request.lastActivity = SteadyClock::now();
    CURLMcode state = curl_multi_add_handle(multi, easy);
    int running = 1;
    while (state == CURLM_OK) {
        state = curl_multi_perform(multi, &running);
        if (state != CURLM_OK || running == 0)
            break;
        state = curl_multi_poll(multi, nullptr, 0, kWakeMs, nullptr);
    }
    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;

    // Asked while the handle is still in the multi handle, which holds the connection.
    curl_socket_t control = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &control) != CURLE_OK)
        control = CURL_SOCKET_BAD;
    m_controlSocket = control == CURL_SOCKET_BAD ? -1 : control;
    curl_off_t moved = 0;
    curl_easy_getinfo(easy, request.body == Body::Upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T,
                      &moved);
    request.transferredBytes = moved;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &request.systemError) != CURLE_OK)
        request.systemError = 0;
    curl_multi_remove_handle(multi, easy);

    if (state != CURLM_OK)
        throw FtpError(FtpError::Kind::Connection, 0, curl_multi_strerror(state));
    if (result != CURLE_OK || request.handlerError)
        ThrowFailure(request, result);
}

void FtpClient::ThrowFailure(Request& request, int curlResult) {
    if (request.handlerError)
        std::rethrow_exception(request.handlerError);
    if (request.localErrno != 0)
        throw FtpError(FtpError::Kind::LocalFile, request.localErrno,
                       request.localFailure + ": " + SystemErrorText(request.localErrno));
    if (curlResult == CURLE_ABORTED_BY_CALLBACK && m_abortRequested)
        throw FtpError(FtpError::Kind::Aborted, 0, "Operazione FTP interrotta");
    if (curlResult == CURLE_ABORTED_BY_CALLBACK && request.stalled)
        throw FtpError(FtpError::Kind::TimedOut, 0,
                       NetworkFailureText(NetworkFailure::TimedOut, Server(), SilenceDetail(m_limits.stall)));
    // The server's refusal of AUTH TLS (or PROT P) is its last reply; what matters is that it
    // offers no protected session.
    if (curlResult == CURLE_USE_SSL_FAILED)
        throw FtpError(FtpError::Kind::Connection, 0,
                       "Il server FTP " + Server() +
                           " non accetta la connessione protetta (FTP su TLS, AUTH TLS) "
                           "richiesta da UpdateServerFtps (" +
                           request.dialogue.LastReply().text + ")");
    // The reply to the last command sent is what the server refused.
    FtpReply last = request.dialogue.LastReply();
    if (m_tls && last.code == 522)
        throw FtpError(FtpError::Kind::ServerReply, last.code, ProtectedDataRefused(Server(), last.text));
    if (last.code >= 400)
        throw FtpError(FtpError::Kind::ServerReply, last.code, last.text);
    std::string detail =
        *m_handles->errorText ? m_handles->errorText : curl_easy_strerror(static_cast<CURLcode>(curlResult));
    NetworkFailure failure = ClassifyCurlFailure(curlResult, request.systemError, detail);
    throw FtpError(failure == NetworkFailure::TimedOut ? FtpError::Kind::TimedOut
                                                       : FtpError::Kind::Connection,
                   0, NetworkFailureText(failure, Server(), "curl: " + detail));
}

} // namespace platform
