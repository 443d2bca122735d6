#include "server/SendMail.h"

#include "platform/HttpPost.h"

#include <nlohmann/json.hpp>

#include <exception>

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

} // namespace

std::string SendMail(const std::string& backOfficeAddress, const std::string& productCode,
                     const std::string& to, const std::string& from, const std::string& subject,
                     const std::string& body) {
    try {
        // A back office that takes the request and never answers must not stop the update.
        platform::HttpPostReply reply = platform::PostHttp(
            backOfficeAddress + "/sendmail", {"Content-Type: application/json", "Content-Encoding: utf-8"},
            SendMailBody(productCode, to, from, subject, body), 60);
        return reply.ok ? reply.body : "error: " + reply.error;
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
