/*
 * Resolves a host to IPv4 addresses and offers one datagram to each in the resolver's order until
 * one send succeeds. An empty host and port 0 are turned away before the lookup; the socket is
 * opened only once there are addresses to try. The address list and the socket have owners local
 * to the call, so an early return releases what was acquired.
 */
#include "platform/UdpClient.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Destination(const std::string& host, std::uint16_t port) {
    return "\"" + host + "\" porta " + std::to_string(port);
}

UdpSendResult Failed(std::string error) {
    return UdpSendResult{false, std::move(error)};
}

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

UdpSendResult UdpClient::Send(const std::string& host, std::uint16_t port, std::string_view bytes) {
    if (host.empty())
        return Failed("Invio UDP non eseguito: nessun computer di destinazione");
    if (port == 0)
        return Failed("Invio UDP a " + Destination(host, port) + " non eseguito: porta non valida");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // The port is passed as digits, so no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        // EAI_SYSTEM only says that errno holds the cause; the other codes have their texts in
        // gai_strerror.
        std::string reason = lookup == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(lookup);
        return Failed("Impossibile trovare l'indirizzo del computer \"" + host + "\": " + reason);
    }
    // Taken over only after a successful lookup, when there is a list to free.
    std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);

    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket.Fd() < 0)
        return Failed("Invio UDP a " + Destination(host, port) + " non riuscito: " + std::strerror(errno));
    // Without this the system refuses any broadcast address as destination.
    const int allow = 1;
    if (setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) != 0)
        return Failed("Invio UDP a " + Destination(host, port) + " non riuscito: " + std::strerror(errno));

    // Overwritten at each failure: when two addresses both fail, the message gives the second
    // one's reason.
    std::string lastError;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        const ssize_t written = sendto(socket.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                       address->ai_addr, address->ai_addrlen);
        // Compared with the size, not with zero: an empty datagram is sent with 0 bytes written.
        // Success means that the system took the datagram, not that it arrived.
        if (written == static_cast<ssize_t>(bytes.size()))
            return UdpSendResult{true, {}};
        lastError = written < 0 ? std::strerror(errno) : "datagramma inviato solo in parte";
    }
    return Failed("Invio UDP a " + Destination(host, port) + " non riuscito: " + lastError);
}

} // namespace platform
