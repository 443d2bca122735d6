#pragma once

#include <string>
#include <vector>

// What the database connection is opened with. It persists from one database to the next:
// an alias sets the connection string and the dialect, each open sets the credentials, and the
// character set is corrected per database, so whatever is not set again carries over.
struct ConnectionParams {
    std::string database = "database.gdb"; // connection string server[/port]:path
    std::string userName;
    std::string password; // never logged and never shown
    std::string serverCharSet;
    std::string sqlDialect = "1"; // as the alias file gives it; the connection reads the number
    // This computer's server ("127.0.0.1/3050"), asked first for a plain path; empty: none.
    std::string localServer;

    std::string Server() const;
    std::string Port() const;
    std::string Path() const;

    // One Name=Value line per parameter, as the message of a failed open lists them; the
    // password's value is withheld whatever it is, so not even its length or absence shows.
    std::vector<std::string> ParameterLines() const;
};
