/*
 * Cuts the bytes of an FTP control connection into lines and groups the replies under the command
 * they answer. Sent opens a new exchange, and Received collects bytes until a line is whole and
 * hands it to ReceivedLine, which adds it to the newest exchange. The grouping therefore depends
 * on Sent and Received being called in the order the traffic happened. ReplyTo and LastReply read
 * the stored exchanges without changing them.
 */
#include "platform/FtpDialogue.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

bool StartsWithCode(const std::string& line) {
    return line.size() >= 3 &&
           std::all_of(line.begin(), line.begin() + 3, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The line without its line end.
std::string Chomp(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string UpperWord(std::string_view line) {
    std::string word(line.substr(0, line.find_first_of(" \r\n")));
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

} // namespace

void FtpDialogue::Clear() {
    m_exchanges.clear();
    m_pendingIn.clear();
    m_openCode.clear();
    m_greeted = false;
}

void FtpDialogue::Sent(std::string_view bytes) {
    // Only the command word is kept: the argument of PASS is the password.
    m_exchanges.push_back({UpperWord(bytes), {}});
    m_openCode.clear();
}

void FtpDialogue::Received(std::string_view bytes) {
    m_pendingIn.append(bytes);
    size_t end;
    while ((end = m_pendingIn.find('\n')) != std::string::npos) {
        // A line may arrive in pieces: "22" and then "0 ok\r\n" give one call with "220 ok", and
        // an unfinished tail waits in m_pendingIn.
        ReceivedLine(Chomp(m_pendingIn.substr(0, end + 1)));
        m_pendingIn.erase(0, end + 1);
    }
}

void FtpDialogue::ReceivedLine(const std::string& line) {
    // This exchange has an empty verb, which is how the greeting is recognised below.
    if (m_exchanges.empty())
        m_exchanges.push_back({"", {}}); // the greeting comes before any command
    std::vector<FtpReply>& replies = m_exchanges.back().replies;
    if (!m_openCode.empty()) {
        replies.back().text += "\r\n" + line;
        // After "211-Features", a line "211-more" or " UTF8" stays inside the reply, and "211 End"
        // closes it.
        if (line.size() >= 4 && line.compare(0, 3, m_openCode) == 0 && line[3] == ' ')
            m_openCode.clear();
        return;
    }
    if (!StartsWithCode(line))
        return;
    replies.push_back({std::stoi(line.substr(0, 3)), line});
    if (line.size() >= 4 && line[3] == '-')
        m_openCode = line.substr(0, 3);
    if (m_exchanges.back().verb.empty() && replies.back().code == 220)
        m_greeted = true;
}

FtpReply FtpDialogue::ReplyTo(std::string_view verb) const {
    // Newest first, so a command sent twice gives the replies of its second sending.
    for (auto exchange = m_exchanges.rbegin(); exchange != m_exchanges.rend(); ++exchange)
        if (exchange->verb == verb)
            return exchange->replies.empty() ? FtpReply{} : exchange->replies.back();
    return {};
}

FtpReply FtpDialogue::LastReply() const {
    if (m_exchanges.empty() || m_exchanges.back().replies.empty())
        return {};
    return m_exchanges.back().replies.back();
}

bool QuotedFolder(const std::string& replyText, std::string& folder) {
    std::string firstLine = replyText.substr(0, replyText.find_first_of("\r\n"));
    size_t open = firstLine.find('"');
    if (open == std::string::npos)
        return false;
    size_t close = firstLine.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    folder = firstLine.substr(open + 1, close - open - 1);
    return true;
}

} // namespace platform
