#pragma once

#include <string>
#include <string_view>
#include <vector>

// The control-connection dialogue of one request, rebuilt from the lines curl reports sending
// and receiving: every command with the replies it got. curl mixes in lines of its own, so only
// lines that start with a three-digit code open a reply; a multi-line reply ("257-...") runs to
// the line that starts with the same code and a blank.
namespace platform {

struct FtpReply {
    int code = 0;     // 0: no reply arrived
    std::string text; // the reply's lines as the server sent them, joined by CR LF, no final line end
};

class FtpDialogue {
public:
    void Clear();
    // Bytes curl sent or received on the control connection, in the order it reports them.
    void Sent(std::string_view bytes);
    void Received(std::string_view bytes);

    // The last reply to the last command whose first word is `verb` (a preliminary "150" is
    // followed by the final "226"); an empty reply when there is no such command or no answer.
    FtpReply ReplyTo(std::string_view verb) const;
    // The last reply to the last command sent, or to the greeting when nothing was sent.
    FtpReply LastReply() const;
    // True when the server's greeting arrived: the request opened a new connection.
    bool Greeted() const { return m_greeted; }

private:
    struct Exchange {
        std::string verb;
        std::vector<FtpReply> replies;
    };
    void ReceivedLine(const std::string& line);

    std::vector<Exchange> m_exchanges;
    std::string m_pendingIn; // bytes of a line not complete yet
    std::string m_openCode;  // code of a multi-line reply still open, empty otherwise
    bool m_greeted = false;
};

// The text between the first two double quotes of the reply's first line ("257 \"/Updates\" is
// the current directory." gives /Updates); false when the line holds no such pair.
bool QuotedFolder(const std::string& replyText, std::string& folder);

} // namespace platform
