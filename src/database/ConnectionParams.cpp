/*
 * Derives the server, port and path from the connection string on each call instead of storing
 * them, so they can't disagree with `database` after an alias changes it. The same class lists its
 * parameters for messages, with a fixed mask in place of the password.
 */
#include "database/ConnectionParams.h"

#include "database/ConnectionString.h"

std::string ConnectionParams::Server() const {
    return SplitConnectionString(database).server;
}

std::string ConnectionParams::Port() const {
    return SplitConnectionString(database).port;
}

std::string ConnectionParams::Path() const {
    return SplitConnectionString(database).path;
}

std::vector<std::string> ConnectionParams::ParameterLines() const {
    return {
        "Database=" + database,           "User_Name=" + userName,    "Password=********",
        "ServerCharSet=" + serverCharSet, "SQLDialect=" + sqlDialect,
    };
}
