#include "server/SendMail.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>

namespace {

// The escaped content of a JSON string, without its quotes. Letters beyond ASCII go out as their
// UTF-8 bytes; a byte that is not UTF-8 becomes U+FFFD, so that the body stays valid JSON (and
// the library does not raise) whatever text an error message brought in.
std::string JsonStringContent(const std::string& value) {
    std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// Put together piece by piece, with the blanks the back office has always received: a JSON
// library would lay the object out its own way.
std::string SendMailBody(const std::string& productCode, const std::string& to, const std::string& from,
                         const std::string& subject, const std::string& body) {
    return "{\"productcode\":\"" + JsonStringContent(productCode) + "\", \"from\":\"" +
           JsonStringContent(from) + "\",\"to\":\"" + JsonStringContent(to) + "\", \"subject\":\"" +
           JsonStringContent(subject) + "\", \"body\":\"" + JsonStringContent(body) + "\"}";
}

size_t AppendReply(char* data, size_t size, size_t count, void* reply) {
    try {
        static_cast<std::string*>(reply)->append(data, size * count);
        return size * count;
    } catch (const std::exception&) {
        return 0; // curl ends the transfer with a write error
    }
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct HeaderListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string Failure(CURLcode code, const char* detail) {
    return std::string("error: ") + (detail && *detail ? detail : curl_easy_strerror(code));
}

std::string Post(const std::string& url, const std::string& body) {
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return Failure(CURLE_FAILED_INIT, nullptr);

    std::unique_ptr<curl_slist, HeaderListCleanup> headers;
    for (const char* line : {"Content-Type: application/json", "Content-Encoding: utf-8"}) {
        curl_slist* longer = curl_slist_append(headers.get(), line);
        if (!longer)
            return Failure(CURLE_OUT_OF_MEMORY, nullptr);
        if (!headers)
            headers.reset(longer); // later lines go to the end of the same list
    }

    std::string reply;
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* handle = curl.get();
    // Every option is set; the first one refused is reported.
    CURLcode code = CURLE_OK;
    for (CURLcode set : {
             curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText),
             curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
             // Only the web service: an address like file:///... must not be read and handed back.
             curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
             curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
             curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()),
             curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
             curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendReply),
             curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply),
             curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L),
             // A back office that takes the request and never answers must not stop the update.
             curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L),
             curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
         }) {
        if (code == CURLE_OK)
            code = set;
    }
    if (code != CURLE_OK)
        return Failure(code, errorText);

    code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        return Failure(code, errorText);
    return reply;
}

} // namespace

std::string SendMail(const std::string& backOfficeAddress, const std::string& productCode,
                     const std::string& to, const std::string& from, const std::string& subject,
                     const std::string& body) {
    try {
        return Post(backOfficeAddress + "/sendmail", SendMailBody(productCode, to, from, subject, body));
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

BackOfficeIdentity MakeBackOfficeIdentity(const std::string& productCode, const std::string& computerName,
                                          const std::string& mailDomain) {
    // Product codes and computer names are ASCII (letters, digits and "-").
    std::string code = productCode + "-" + computerName;
    for (char& c : code)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return {code, code + "@" + mailDomain};
}
