#pragma once

#include <QImage>
#include <QPoint>
#include <chrono>

// A remote operator's view of the program: a client of the remote framebuffer protocol as Qt's
// VNC platform serves it (RFB 3.3, no authentication, raw pixels), which shows the program's
// screen as a picture and moves and clicks its pointer. Written here because the protocol part a
// test needs is small and Debian packages no client library for C++ that reads the screen
// into memory. Raises std::runtime_error on a protocol it does not expect.
class RfbClient {
public:
    // Connects to 127.0.0.1:port, trying again until `patience` has passed (the program opens
    // its server once it has started).
    RfbClient(int port, std::chrono::milliseconds patience);
    ~RfbClient();
    RfbClient(const RfbClient&) = delete;
    RfbClient& operator=(const RfbClient&) = delete;

    // Asks for what changed on the screen and takes it in, waiting up to `wait` for the server to
    // answer. False once the server has closed the connection: the program has ended.
    bool Refresh(std::chrono::milliseconds wait);
    // The screen as last taken in, RGB32.
    const QImage& Screen() const { return m_screen; }
    // The left button pressed and let go at `at`; then the pointer is moved to the screen's
    // corner, so it neither covers nor highlights what the next look compares.
    void Click(QPoint at);

private:
    void ReadExactly(void* buffer, size_t size);
    void Send(const void* buffer, size_t size);
    void RequestUpdate(bool incremental);
    void ReadMessage();
    void Pointer(int buttons, QPoint at);

    int m_fd = -1;
    bool m_closed = false;
    bool m_requested = false;
    QImage m_screen;
};
