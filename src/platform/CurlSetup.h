#pragma once

#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// What the platform's libcurl clients (FTP, the page loader, the HTTP post) set up alike: a
// verified TLS server, the lists of header lines or commands, and the first option curl refused.
// For the platform's own clients only.
namespace platform {

struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Appends the lines to `list`, in order; false when curl has no memory for one.
[[nodiscard]] bool AppendCurlLines(CurlList& list, const std::vector<std::string>& lines);

// Every option is set, and the first one curl refused is reported: CURLE_OK when none was.
CURLcode FirstRefusal(std::initializer_list<CURLcode> results);

// The server's certificate and its name are verified, against `bundle` (BuildTrustBundle's
// text, which must outlive the transfer) or, when it is empty, libcurl's own trust.
CURLcode VerifyTlsServer(CURL* easy, const std::string& bundle);

} // namespace platform
