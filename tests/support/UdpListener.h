#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A UDP socket on a free port of the loopback network that the test reads datagrams from.
class UdpListener {
public:
    explicit UdpListener(const char* address) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        local.sin_port = 0;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address;
        socklen_t length = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    ~UdpListener() { close(m_fd); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    std::uint16_t Port() const { return m_port; }

    // The next datagram, whole; nothing when none comes within two seconds.
    std::optional<std::string> Receive() {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1)
            return std::nullopt;
        std::string buffer(70000, '\0');
        const ssize_t length = recv(m_fd, buffer.data(), buffer.size(), 0);
        if (length < 0)
            return std::nullopt;
        buffer.resize(static_cast<size_t>(length));
        return buffer;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};
