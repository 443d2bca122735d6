#pragma once

#include <string>

namespace platform::firebird {

// What an attach needs. `database` is a connection string: a plain path opens the file through
// the embedded engine, server[/port]:path goes to that server.
struct ConnectParams {
    std::string database;
    std::string user;
    std::string password;
    int sqlDialect = 3;
    // The connection character set; empty is NONE.
    std::string charSet;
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
