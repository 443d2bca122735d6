#pragma once

#include <stdexcept>
#include <string>

// What the FTP client raises. A refusal by the server keeps the server's reply as it was sent
// ("550 No such file or directory"), so callers can match the reply text; a refused login, a
// refused protected data connection (522), and a connection that could not be made, was lost or
// timed out, carry an Italian text for the operator with curl's or the server's own words in
// parentheses. No text ever holds the password.
namespace platform {

class FtpError : public std::runtime_error {
public:
    enum class Kind {
        ServerReply, // the server answered the command with an error reply; Code() is its code
        Connection,  // no usable answer: connection refused, lost, not a valid FTP dialogue
        TimedOut,    // no connection within the connect limit, or no byte moved for the stall limit
        Aborted,     // Abort() was called while the command ran
        Refused,     // the client did not send the command: busy, not connected, unusable path
        LocalFile,   // the local file could not be read, written or removed
    };

    FtpError(Kind kind, int code, const std::string& text)
        : std::runtime_error(text), m_kind(kind), m_code(code) {}

    Kind Reason() const { return m_kind; }
    // The server's reply code for Kind::ServerReply, the system's error number (ENOSPC, ...) for
    // Kind::LocalFile when there is one, 0 otherwise.
    int Code() const { return m_code; }

private:
    Kind m_kind;
    int m_code;
};

} // namespace platform
