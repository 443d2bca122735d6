/*
 * Splits a connection string into server, port and path, and joins such parts again.
 */
#include "database/ConnectionString.h"

ConnectionStringParts SplitConnectionString(std::string_view text) {
    ConnectionStringParts parts;
    parts.path = text;
    size_t colon = text.find(':');
    // Position 1 is a drive letter, so "C:\dati\ditta.fdb" stays whole as a path with no server or
    // port.
    if (colon == std::string_view::npos || colon == 1)
        return parts;
    std::string_view server = text.substr(0, colon);
    // Only the first colon separates: "srv/3050:C:\dati\ditta.fdb" is cut at position 8, and the
    // drive's own colon stays in the path.
    parts.path = text.substr(colon + 1);
    size_t slash = server.find('/');
    if (slash != std::string_view::npos) {
        // The port is taken before the next line shortens `server`, which drops the slash and what
        // follows it.
        parts.port = server.substr(slash + 1);
        server = server.substr(0, slash);
    }
    parts.server = server;
    return parts;
}

std::string JoinConnectionString(const std::string& server, const std::string& port,
                                 const std::string& path) {
    if (server.empty())
        return path;
    // An empty port leaves out its slash too, giving "srv:path" rather than "srv/:path".
    return server + (port.empty() ? "" : "/" + port) + ":" + path;
}
