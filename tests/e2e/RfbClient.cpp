/*
 * Connects to a screen server on loopback as an RFB 3.3 client, keeps a copy of its screen in
 * m_screen and sends it mouse events. The constructor does the handshake, fixes the pixel format
 * and asks for the whole screen; after that, Refresh reads the server's messages into the picture.
 * m_requested records that an update is still owed, so requests do not pile up. Once either
 * direction finds the connection gone, m_closed stays set: Refresh returns false and Send does
 * nothing.
 */
#include "RfbClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The server closed the connection in the middle of a read.
struct ConnectionClosed {};

constexpr uint8_t kFramebufferUpdate = 0;
constexpr uint8_t kSetColourMapEntries = 1;
constexpr uint8_t kBell = 2;
constexpr uint8_t kServerCutText = 3;
constexpr int32_t kRawEncoding = 0;

// Numbers travel with the high byte first: the bytes 3 and 32 give 3 * 256 + 32 = 800.
uint16_t Big16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t Big32(const uint8_t* bytes) {
    // Widened before shifting, because a first byte of 128 or more would reach the sign bit of an
    // int.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void PutBig16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
    PutBig16(out, static_cast<uint16_t>(value >> 16));
    PutBig16(out, static_cast<uint16_t>(value));
}

// Makes a new socket for each try, as one whose connect failed is not reliably usable again. The
// caller owns the descriptor returned; -1 means no connection.
int ConnectOnce(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

RfbClient::RfbClient(int port, std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    // The server may still be starting, so a refused connection is tried again every 50 ms. At
    // least one try is made, even with no patience.
    while ((m_fd = ConnectOnce(port)) < 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("no screen server on port " + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that stops in the middle of a message must not hold the test for ever.
    timeval limit{10, 0};
    // After ten seconds without data recv fails, and ReadExactly reports that as a runtime_error,
    // not as a closed connection.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    try {
        char version[12];
        ReadExactly(version, sizeof version);
        if (std::string(version, 4) != "RFB ")
            throw std::runtime_error("not a screen server: " + std::string(version, sizeof version));
        // In version 3.3 the server alone decides the security type and sends it as a 32-bit
        // number. Type 1 means none, so the client can go straight on to its own init message.
        Send("RFB 003.003\n", 12);
        uint8_t security[4];
        ReadExactly(security, sizeof security);
        if (Big32(security) != 1)
            throw std::runtime_error("the screen server asks for authentication " +
                                     std::to_string(Big32(security)));
        // Asks the server to leave other clients connected.
        const uint8_t shared = 1;
        Send(&shared, 1);
        uint8_t init[24];
        ReadExactly(init, sizeof init);
        // The init message holds width and height (4 bytes), the pixel format (16) and then, at
        // offset 20, the name's length. The name is not used but must be read, or its bytes would
        // be taken for the next message.
        std::vector<char> name(Big32(init + 20));
        ReadExactly(name.data(), name.size());
        m_screen = QImage(Big16(init), Big16(init + 2), QImage::Format_RGB32);
        m_screen.fill(Qt::black);
    } catch (const ConnectionClosed&) {
        throw std::runtime_error("the screen server closed the connection at the start");
    }

    // Pixels as this machine's QImage holds RGB32: 32 bits, little-endian, blue in the lowest byte.
    std::vector<uint8_t> format = {0, 0, 0, 0, 32, 24, 0, 1};
    PutBig16(format, 255);
    PutBig16(format, 255);
    PutBig16(format, 255);
    format.insert(format.end(), {16, 8, 0, 0, 0, 0});
    Send(format.data(), format.size());
    // Raw is the only encoding offered, so a rectangle's data is simply width * height * 4 bytes.
    std::vector<uint8_t> encodings = {2, 0};
    PutBig16(encodings, 1);
    PutBig32(encodings, kRawEncoding);
    Send(encodings.data(), encodings.size());
    // Not incremental, since the client has no picture yet, and sent after the format so that the
    // answer comes in it.
    RequestUpdate(false);
}

RfbClient::~RfbClient() {
    if (m_fd >= 0)
        close(m_fd);
}

// Waits at most `wait` for the first message. True only says the connection still stands, not that
// the picture has changed.
bool RfbClient::Refresh(std::chrono::milliseconds wait) {
    if (m_closed)
        return false;
    try {
        // A request left unanswered by an earlier call still holds, so no second one is sent.
        if (!m_requested)
            RequestUpdate(true);
        // The server answers an incremental request only once something has changed.
        pollfd ready{m_fd, POLLIN, 0};
        int timeout = static_cast<int>(wait.count());
        while (poll(&ready, 1, timeout) > 0) {
            ReadMessage();
            timeout = 0; // take in whatever else is there already
        }
    } catch (const ConnectionClosed&) {
        m_closed = true;
    }
    return !m_closed;
}

// Moves to the place, presses, releases, and then takes the pointer to the top left corner, away
// from what was clicked.
void RfbClient::Click(QPoint at) {
    Pointer(0, at);
    Pointer(1, at);
    Pointer(0, at);
    Pointer(0, QPoint(0, 0));
}

void RfbClient::Pointer(int buttons, QPoint at) {
    // Every event carries the state of all buttons as a bit mask, so a release is simply an event
    // with 0; bit 0 is the left button. Coordinates must fit 16 unsigned bits.
    std::vector<uint8_t> event = {5, static_cast<uint8_t>(buttons)};
    PutBig16(event, static_cast<uint16_t>(at.x()));
    PutBig16(event, static_cast<uint16_t>(at.y()));
    Send(event.data(), event.size());
}

void RfbClient::RequestUpdate(bool incremental) {
    std::vector<uint8_t> request = {3, static_cast<uint8_t>(incremental ? 1 : 0)};
    PutBig16(request, 0);
    PutBig16(request, 0);
    PutBig16(request, static_cast<uint16_t>(m_screen.width()));
    PutBig16(request, static_cast<uint16_t>(m_screen.height()));
    Send(request.data(), request.size());
    m_requested = true;
}

// Takes in exactly one message. Even those of no interest are read to their last byte, because the
// next byte is taken as a message type.
void RfbClient::ReadMessage() {
    uint8_t type = 0;
    ReadExactly(&type, 1);
    switch (type) {
    case kFramebufferUpdate: {
        uint8_t header[3];
        ReadExactly(header, sizeof header);
        for (int count = Big16(header + 1); count > 0; --count) {
            uint8_t rect[12];
            ReadExactly(rect, sizeof rect);
            int x = Big16(rect), y = Big16(rect + 2), width = Big16(rect + 4), height = Big16(rect + 6);
            // The sizes come from the server, so they are checked before any pixel is written;
            // otherwise the rows below would run past the image.
            if (static_cast<int32_t>(Big32(rect + 8)) != kRawEncoding || x + width > m_screen.width() ||
                y + height > m_screen.height())
                throw std::runtime_error("a screen update this client did not ask for");
            for (int row = y; row < y + height; ++row) {
                auto* pixels = reinterpret_cast<uint32_t*>(m_screen.scanLine(row)) + x;
                ReadExactly(pixels, static_cast<size_t>(width) * 4);
                // The fourth byte is padding: the picture is opaque.
                for (int i = 0; i < width; ++i)
                    pixels[i] |= 0xff000000u;
            }
        }
        m_requested = false;
        break;
    }
    case kSetColourMapEntries: {
        uint8_t header[5];
        ReadExactly(header, sizeof header);
        // Three 16-bit values for each colour: 256 colours make 1536 bytes to skip.
        std::vector<uint8_t> entries(static_cast<size_t>(Big16(header + 3)) * 6);
        ReadExactly(entries.data(), entries.size());
        break;
    }
    case kBell:
        break;
    case kServerCutText: {
        uint8_t header[7];
        ReadExactly(header, sizeof header);
        std::vector<uint8_t> text(Big32(header + 3));
        ReadExactly(text.data(), text.size());
        break;
    }
    default:
        // The length of an unknown message is unknown too, so there is no way to skip it and read
        // on.
        throw std::runtime_error("unknown message " + std::to_string(type) + " from the screen server");
    }
}

void RfbClient::ReadExactly(void* buffer, size_t size) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // recv may return only part of what was asked for, hence the loop; a size of 0, as for an
        // empty name, reads nothing.
        ssize_t got = recv(m_fd, at, size, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            throw ConnectionClosed{};
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(std::string("reading from the screen server: ") + std::strerror(errno));
        at += got;
        size -= static_cast<size_t>(got);
    }
}

void RfbClient::Send(const void* buffer, size_t size) {
    if (m_closed)
        return;
    auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test process.
        ssize_t sent = send(m_fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) {
            // The program has gone; the next Refresh says so.
            m_closed = errno == EPIPE || errno == ECONNRESET;
            if (!m_closed)
                throw std::runtime_error(std::string("writing to the screen server: ") +
                                         std::strerror(errno));
            return;
        }
        at += sent;
        size -= static_cast<size_t>(sent);
    }
}
