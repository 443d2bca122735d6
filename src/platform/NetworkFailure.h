#pragma once

#include <chrono>
#include <string>

// The common ways a request to a server fails, told in Italian for the operator, with the
// library's or the server's own text kept in parentheses for support:
// "Connessione rifiutata dal server 127.0.0.1:2121 (curl: Couldn't connect to server)".
namespace platform {

enum class NetworkFailure {
    Refused,              // nothing listens at the address
    Unreachable,          // no route to the host
    HostNotFound,         // the name resolves to no address
    TimedOut,             // no connection, or no answer, in time
    CertificateUntrusted, // the server's certificate chains to no trusted CA
    CertificateName,      // the certificate is trusted but made out to another name
    SecureChannel,        // the TLS handshake failed otherwise
    LoginRefused,         // the server refused the user name or password
    Other,
};

// What a failed curl request says: its result code, the system's error number of the
// connection (CURLINFO_OS_ERRNO) and curl's own description of the failure.
NetworkFailure ClassifyCurlFailure(int curlCode, long systemError, const std::string& curlText);

// The detail of a request that gave up on a silent server: "nessun dato per 45 s".
std::string SilenceDetail(std::chrono::milliseconds stall);

// "<what happened> <server> (<detail>)"; `server` is "host:port".
std::string NetworkFailureText(NetworkFailure failure, const std::string& server, const std::string& detail);

} // namespace platform
