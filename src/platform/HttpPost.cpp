/*
 * Sends one POST through a curl handle made for that call and gathers the answer in a string. The
 * options are set first, the transfer then blocks the caller, and AppendReply receives the body
 * piece by piece. Curl's error codes and C++ exceptions both end up as an HttpPostReply with ok
 * false and a text.
 */
#include "platform/HttpPost.h"

#include "platform/CurlSetup.h"

#include <exception>
#include <memory>

namespace platform {

namespace {

// Curl is C code, so an exception must not pass through it. Returning fewer bytes than were
// offered is how a callback reports failure.
size_t AppendReply(char* data, size_t size, size_t count, void* reply) {
    try {
        static_cast<std::string*>(reply)->append(data, size * count);
        return size * count;
    } catch (const std::exception&) {
        return 0; // curl ends the transfer with a write error, which the reply then names
    }
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

HttpPostReply Failure(CURLcode code, const char* detail) {
    // The detail buffer can stay empty after a failure; curl's general text for the code then
    // stands in.
    return {false, {}, detail && *detail ? detail : curl_easy_strerror(code)};
}

} // namespace

HttpPostReply PostHttp(const std::string& url, const std::vector<std::string>& headerLines,
                       const std::string& body, long timeoutSeconds) {
    try {
        std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
        if (!curl)
            return Failure(CURLE_FAILED_INIT, nullptr);

        CurlList headers;
        if (!AppendCurlLines(headers, headerLines))
            return Failure(CURLE_OUT_OF_MEMORY, nullptr);

        std::string reply;
        char errorText[CURL_ERROR_SIZE] = "";
        CURL* handle = curl.get();
        CURLcode code = FirstRefusal({
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText),
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
            VerifyTlsServer(handle, {}),
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()),
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendReply),
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply),
            curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L),
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds),
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        });
        if (code != CURLE_OK)
            return Failure(code, errorText);

        code = curl_easy_perform(handle);
        if (code != CURLE_OK)
            return Failure(code, errorText);
        return {true, std::move(reply), {}};
    } catch (const std::exception& error) {
        return {false, {}, error.what()};
    }
}

} // namespace platform
