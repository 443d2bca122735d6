#pragma once

#include <string>
#include <vector>

// One HTTP or HTTPS POST over libcurl, waited for on the calling thread: for the web services
// that take a request and give a short reply. Nothing here raises.
namespace platform {

struct HttpPostReply {
    bool ok = false;   // the server answered with a status below 400
    std::string body;  // the reply's body as received, when ok
    std::string error; // why not, when not ok: curl's text of the failure
};

// Posts `body` to `url` (http and https only: any other scheme, file:// among them, is refused)
// with the header lines given ("Name: value"). A request not done within `timeoutSeconds`
// fails, so a service that takes it and never answers cannot hold the caller.
HttpPostReply PostHttp(const std::string& url, const std::vector<std::string>& headerLines,
                       const std::string& body, long timeoutSeconds);

} // namespace platform
