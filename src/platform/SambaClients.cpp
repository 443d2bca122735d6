/*
 * Finds the workstation a Samba server process is serving by joining two views the kernel gives
 * under /proc. The process's open descriptors yield the inode numbers of its sockets, and these
 * pick its rows out of the TCP tables, IPv4 first and IPv6 when that gave no address. No state is
 * kept between calls, and a process that has ended or may not be inspected gives an empty address
 * rather than an error.
 */
#include "platform/SambaClients.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

constexpr unsigned SmbPort = 445;
constexpr unsigned NetBiosSessionPort = 139;
const char EstablishedState[] = "01";

// A socket's descriptor link reads like "socket:[48213]"; that number is the key to the TCP
// tables, whose rows name no process.
std::set<unsigned long long> SocketInodes(const std::string& base) {
    std::set<unsigned long long> inodes;
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds)
        return inodes;
    while (dirent* entry = readdir(fds)) {
        char target[64];
        ssize_t length = readlink((base + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
        // The entries "." and ".." are no links, so readlink fails on them and they drop out here.
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(fds);
    return inodes;
}

// An address as the kernel prints it in /proc/net/tcp*: the raw 32-bit words of the address in
// this machine's byte order, then ":" and the port in hexadecimal.
bool ParseEndpoint(const std::string& text, std::string& address, unsigned& port) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32))
        return false;
    uint32_t words[4] = {};
    for (size_t word = 0; word < colon / 8; ++word)
        if (std::sscanf(text.substr(word * 8, 8).c_str(), "%8x", &words[word]) != 1)
            return false;
    if (std::sscanf(text.c_str() + colon + 1, "%x", &port) != 1)
        return false;
    char printed[INET6_ADDRSTRLEN] = {};
    if (colon == 8) {
        in_addr v4{};
        v4.s_addr = words[0];
        inet_ntop(AF_INET, &v4, printed, sizeof printed);
    } else {
        in6_addr v6{};
        std::memcpy(&v6, words, sizeof v6);
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            in_addr v4{};
            std::memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
            inet_ntop(AF_INET, &v4, printed, sizeof printed);
        } else {
            inet_ntop(AF_INET6, &v6, printed, sizeof printed);
        }
    }
    address = printed;
    return !address.empty();
}

std::string PeerInTable(const std::string& tableFile, const std::set<unsigned long long>& inodes) {
    std::ifstream table(tableFile);
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line)) {
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            state != EstablishedState || !inodes.count(inode))
            continue;
        std::string localAddress, remoteAddress;
        unsigned localPort = 0, remotePort = 0;
        // The server's port must be the local one: a connection this process opened to port 445
        // elsewhere has it on the remote side and is passed over. The first row that fits wins.
        if (ParseEndpoint(local, localAddress, localPort) &&
            ParseEndpoint(remote, remoteAddress, remotePort) &&
            (localPort == SmbPort || localPort == NetBiosSessionPort))
            return remoteAddress;
    }
    return {};
}

} // namespace

bool IsSambaProcess(int processId, const std::string& programName) {
    // smbd may retitle its children ("smbd[192.168.1.2]"); the executable keeps its name.
    if (programName.rfind("smbd", 0) == 0)
        return true;
    char target[PATH_MAX];
    ssize_t length =
        readlink(("/proc/" + std::to_string(processId) + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    std::string executable(target, static_cast<size_t>(length));
    // The slash is part of the test, so "/usr/sbin/smbd" passes and "/opt/notsmbd" does not.
    return executable.size() >= 5 && executable.compare(executable.size() - 5, 5, "/smbd") == 0;
}

std::string SambaWorkstation(int processId) {
    std::string base = "/proc/" + std::to_string(processId);
    std::set<unsigned long long> inodes = SocketInodes(base);
    if (inodes.empty())
        return {};
    std::string peer = PeerInTable(base + "/net/tcp", inodes);
    return peer.empty() ? PeerInTable(base + "/net/tcp6", inodes) : peer;
}

} // namespace platform
