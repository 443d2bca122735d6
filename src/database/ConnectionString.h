#pragma once

#include <string>
#include <string_view>

// A Firebird connection string: server[/port]:path. Without a server the path is a local file
// that the embedded engine opens; with one, the path is the file as that server sees it (a
// Windows server's "C:\dati\ditta.fdb" included), so it is passed on untouched.
struct ConnectionStringParts {
    std::string server;
    std::string port;
    std::string path;
};

// The first ":" ends the server part, unless it is the second character: "C:\dati" is a drive
// letter, so a one-letter server name cannot be written. A "/" in the server part starts the port.
ConnectionStringParts SplitConnectionString(std::string_view text);

// The path alone when there is no server (the port is then dropped).
std::string JoinConnectionString(const std::string& server, const std::string& port, const std::string& path);
