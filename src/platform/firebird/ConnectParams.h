#pragma once

#include <string>

namespace platform::firebird {

// What an attach needs. `database` is a connection string: server[/port]:path goes to that
// server; a plain path is a file on this computer, served by this computer's server when one
// runs, else opened by the embedded engine.
struct ConnectParams {
    std::string database;
    std::string user;
    std::string password;
    int sqlDialect = 3;
    // The connection character set; empty is NONE.
    std::string charSet = {};
    // This computer's Firebird server as server/port ("127.0.0.1/3050"), asked first for a plain
    // path; empty leaves plain paths to the embedded engine.
    std::string localServer = {};
};

// What a new database is made with besides the connection's own parameters (whose dialect
// becomes the database's).
struct DatabaseOptions {
    // Empty leaves the server's default, NONE.
    std::string defaultCharSet;
    // 0 leaves the server's default.
    int pageSize = 0;
    // Off only for throwaway databases: each commit then skips its wait for the disk.
    bool forcedWrites = true;
};

} // namespace platform::firebird
