#pragma once

#include <string>

// Which certificate authorities a TLS server of the maker (the HTTPS packing page, the FTP
// server over TLS) may chain to. The server's certificate and its name are always verified.
namespace platform {

struct TlsTrust {
    // A CA trusted in addition to the system's (the setting TrustedCaFile); empty: the system's only.
    std::string trustedCaFile;
    // The system's CA bundle; empty: the one libcurl was built with.
    std::string systemCaBundle;
};

// The certificates to hand libcurl in memory (CURLOPT_CAINFO_BLOB): the system's bundle followed
// by the trusted CA. With a CA given in memory libcurl reads neither its bundle nor its CA
// folder, so both go in one text. Empty when no CA is added: libcurl's own trust applies. False,
// with an Italian `error`, when the trusted CA cannot be read.
[[nodiscard]] bool BuildTrustBundle(const TlsTrust& trust, std::string& bundle, std::string& error);

} // namespace platform
