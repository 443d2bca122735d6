#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One UDP datagram at a time to a computer of the network, the way the wizard asks the suite's
// programs to close: no answer is awaited. Every send opens its own IPv4 socket with broadcasting
// allowed, so a broadcast address is as good a destination as a computer name, and closes it
// again; nothing stays open between sends. Nothing here raises: the result tells whether the
// datagram left and, when not, why, in Italian, for a log line.
namespace platform {

struct UdpSendResult {
    bool sent = false;
    std::string error; // when not sent
};

class IUdpClient {
public:
    virtual ~IUdpClient() = default;
    // Sends `bytes` as they are, as one datagram, to `host` (a computer name or an IPv4 address
    // in dotted form) on `port`.
    virtual UdpSendResult Send(const std::string& host, std::uint16_t port, std::string_view bytes) = 0;
};

class UdpClient : public IUdpClient {
public:
    // The name is resolved through the system's resolver (hosts file, DNS) to IPv4 addresses;
    // the first one that takes the datagram is used. Port 0, an empty host and a datagram larger
    // than UDP carries are refused.
    UdpSendResult Send(const std::string& host, std::uint16_t port, std::string_view bytes) override;
};

} // namespace platform
