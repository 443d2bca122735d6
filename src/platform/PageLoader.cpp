/*
 * Loads an HTTPS page by driving a curl multi handle on the calling thread. Navigate resets the
 * results of the previous load, prepares the handle, then alternates between moving data, waiting
 * briefly and calling the pump. The curl callbacks write into a local Transfer; the loop copies
 * its state to the loader, and the body moves there only on success. Stop merely sets a flag that
 * the loop reads after the pump, and m_busy turns away a load started from inside it.
 */
#include "platform/PageLoader.h"

#include "platform/CurlSetup.h"
#include "platform/NetworkFailure.h"

#include <cctype>
#include <chrono>
#include <exception>
#include <memory>

namespace platform {

namespace {

// The curl multi interface lets the load wait on its sockets for a bounded time, so the pump
// runs at this pace whatever the server does (curl's own progress callback may wait a second).
constexpr int PumpIntervalMs = 50;
// The packing page is a few hundred bytes; an endless answer must not fill the memory.
constexpr size_t MaxBodyBytes = 8 * 1024 * 1024;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

using SteadyClock = std::chrono::steady_clock;

// What the transfer callbacks fill in while a load runs.
struct Transfer {
    std::string body;
    ReadyState state = ReadyState::Loading;
    bool tooLarge = false;
    bool answerBegun = false;
    SteadyClock::time_point lastByte{};
};

// Receives the answer one header line at a time and starts the clock for the stall limit. Any
// return value other than the full length would make curl abort the transfer.
size_t OnHeader(char*, size_t size, size_t count, void* data) {
    auto* transfer = static_cast<Transfer*>(data);
    // The state only moves forward: trailer headers arriving after the body must not take it back
    // from Interactive.
    if (transfer->state < ReadyState::Loaded)
        transfer->state = ReadyState::Loaded;
    transfer->answerBegun = true;
    transfer->lastByte = SteadyClock::now();
    return size * count;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* data) {
    auto* transfer = static_cast<Transfer*>(data);
    size_t length = size * count;
    // Checked before appending, so the body never grows past the limit; exactly 8 MiB is still
    // accepted.
    if (transfer->body.size() + length > MaxBodyBytes) {
        transfer->tooLarge = true;
        return 0; // curl ends the transfer with a write error
    }
    try {
        transfer->body.append(bytes, length);
    } catch (const std::exception&) {
        // An exception must not pass through curl's C code, so a failed allocation becomes a short
        // count, which ends the transfer with a write error.
        return 0;
    }
    transfer->state = ReadyState::Interactive;
    transfer->lastByte = SteadyClock::now();
    return length;
}

bool IsHttps(const std::string& address) {
    static const std::string scheme = "https://";
    // An address that is the bare scheme, with no host after it, is refused as well.
    if (address.size() <= scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
            return false;
    return true;
}

// "host:port" of an address, as messages name the server.
std::string ServerOf(const std::string& address) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    char* port = nullptr;
    std::string server = address;
    if (url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        server = std::string(host) + ":" + port;
    // curl allocated these strings, so curl_free must release them; it accepts the null left by a
    // failed call.
    curl_free(host);
    curl_free(port);
    return server;
}

std::string FailureText(CURLcode code, const char* detail, long systemError, const std::string& address) {
    switch (code) {
    case CURLE_SSL_CACERT_BADFILE:
        return "certificati delle autorità non leggibili";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "protocollo non ammesso";
    default:
        break;
    }
    // curl may leave the error buffer empty; the general text for the code then stands in, also
    // for the certificate name test in ClassifyCurlFailure.
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    return NetworkFailureText(ClassifyCurlFailure(code, systemError, text), ServerOf(address),
                              "curl: " + text);
}

} // namespace

PageLoader::PageLoader(PageTrust trust, NetworkLimits limits) : m_trust(std::move(trust)), m_limits(limits) {}

void PageLoader::Stop() {
    // A stop outside a load leaves no trace, and Navigate clears the flag as well, so an old
    // request cannot end a new load.
    if (m_busy)
        m_stopRequested = true;
}

PageOutcome PageLoader::Refresh(const Pump& pump) {
    if (m_busy)
        return PageOutcome::Refused;
    if (m_location.empty()) {
        m_error = "nessuna pagina da ricaricare";
        return PageOutcome::Failed;
    }
    std::string address = m_location;
    return Navigate(address, pump);
}

PageOutcome PageLoader::Navigate(const std::string& address, const Pump& pump) {
    // Comes before any reset, so a call made from the pump leaves the running load's address and
    // results untouched.
    if (m_busy)
        return PageOutcome::Refused;
    m_location = address;
    m_status = 0;
    m_body.clear();
    m_error.clear();
    m_stopRequested = false;
    m_state = ReadyState::Uninitialized;
    auto fail = [this](const std::string& error) {
        m_error = "caricamento di " + m_location + " non riuscito: " + error;
        return PageOutcome::Failed;
    };
    if (!IsHttps(address))
        return fail("l'indirizzo non è https");

    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!easy || !multi)
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    std::string bundle;
    std::string error;
    if (!BuildTrustBundle(m_trust, bundle, error))
        return fail(error);

    CurlList headers;
    if (!AppendCurlLines(headers, {"Cache-Control: no-cache", "Pragma: no-cache"}))
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* handle = easy.get();
    // A braced list is evaluated in order, so the error buffer is in place before the options that
    // follow it. curl keeps the pointers to errorText and transfer, which must therefore outlive
    // the transfer.
    CURLcode code = FirstRefusal({
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText),
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str()),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
        VerifyTlsServer(handle, bundle),
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "Rinnovo"),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect.count())),
    });
    if (code != CURLE_OK)
        return fail(FailureText(code, errorText, 0, address));
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    // The handle leaves the multi handle, and the loader is no longer busy, on every way out,
    // a pump that raises included.
    struct Running {
        PageLoader& loader;
        CURLM* multi;
        CURL* easy;
        ~Running() {
            curl_multi_remove_handle(multi, easy);
            loader.m_busy = false;
        }
    } running{*this, multi.get(), handle};
    // Set only once the guard above exists and no early return remains; set sooner, a failed
    // preparation would leave the loader busy for good.
    m_busy = true;
    m_state = ReadyState::Loading;

    int active = 1;
    while (active > 0) {
        // A failure of the multi interface leaves the loop with no finished message, so code keeps
        // its CURLE_FAILED_INIT below and the load fails.
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK)
            break;
        // Published before the pump runs, so the pump sees the current state through State().
        m_state = transfer.state;
        if (active == 0)
            break;
        // Returns early when a socket is ready, so PumpIntervalMs is the longest wait, not a fixed
        // pause.
        curl_multi_poll(multi.get(), nullptr, 0, PumpIntervalMs, nullptr);
        if (pump)
            pump();
        if (m_stopRequested) {
            m_error = "caricamento di " + m_location + " interrotto";
            return PageOutcome::Stopped;
        }
        // lastByte means nothing until the first header has come, hence the test of answerBegun.
        // With a 45 s limit and the last byte at second 10, the load fails at the first check
        // after second 55.
        if (transfer.answerBegun && SteadyClock::now() - transfer.lastByte > m_limits.stall)
            return fail(NetworkFailureText(NetworkFailure::TimedOut, ServerOf(address),
                                           SilenceDetail(m_limits.stall)));
    }

    code = CURLE_FAILED_INIT;
    int left = 0;
    // The transfer's own result comes only through this queue; curl_multi_perform reports just the
    // state of the multi handle.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            code = message->data.result;
    // Tested before the result code, which would describe the refused body as a plain write error.
    if (transfer.tooLarge)
        return fail("risposta troppo grande");
    long systemError = 0;
    // Read while the handle still exists; it lets a refused connection be told from an unreachable
    // server.
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &systemError);
    if (code != CURLE_OK)
        return fail(FailureText(code, errorText, systemError, address));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &m_status);
    // Reached only on success, so a failed or stopped load leaves Body() empty rather than partly
    // filled.
    m_body = std::move(transfer.body);
    m_state = ReadyState::Complete;
    return PageOutcome::Loaded;
}

} // namespace platform
