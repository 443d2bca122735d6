#include "platform/UdpClient.h"
#include "support/UdpListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

using platform::UdpClient;
using platform::UdpSendResult;

namespace {

TEST(UdpClient, SendsTheBytesAsTheyAreAsOneDatagram) {
    struct Case {
        const char* host;
        std::string bytes;
    };
    const Case cases[] = {
        {"127.0.0.1", "CLOSE|Aggiornamento di Velmar in corso"},
        {"localhost", "KILLALL"},
        // Windows-1252 bytes and a NUL go out untouched, and nothing is added at the end.
        {"127.0.0.1", std::string("perch\xE9\0fine", 10)},
    };
    UdpListener listener("127.0.0.1");
    UdpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const UdpSendResult result = client.Send(c.host, listener.Port(), c.bytes);
        EXPECT_TRUE(result.sent) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(listener.Receive(), c.bytes);
    }
}

// The loopback network's broadcast address is refused by the system unless the socket allows
// broadcasting, so this passes only with the option set; it needs no network card.
TEST(UdpClient, ABroadcastAddressIsAllowed) {
    UdpListener listener("127.255.255.255");
    const UdpSendResult result = UdpClient().Send("127.255.255.255", listener.Port(), "KILLALL");
    EXPECT_TRUE(result.sent) << result.error;
    EXPECT_EQ(listener.Receive(), std::string("KILLALL"));
}

TEST(UdpClient, FailuresComeBackAsATextNeverRaised) {
    struct Case {
        const char* how;
        std::string host;
        std::uint16_t port;
        std::string bytes;
        const char* inError;
    };
    const Case cases[] = {
        {"unknown computer", "pc-inesistente.invalid", 1001, "KILLALL", "\"pc-inesistente.invalid\""},
        {"no computer", "", 1001, "KILLALL", "nessun computer"},
        {"port 0", "127.0.0.1", 0, "KILLALL", "porta non valida"},
        {"larger than a datagram", "127.0.0.1", 1001, std::string(70000, 'x'), "\"127.0.0.1\" porta 1001"},
    };
    UdpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        UdpSendResult result;
        EXPECT_NO_THROW(result = client.Send(c.host, c.port, c.bytes));
        EXPECT_FALSE(result.sent);
        EXPECT_NE(result.error.find(c.inError), std::string::npos) << result.error;
    }
}

} // namespace
