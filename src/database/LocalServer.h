#pragma once

#include <string>

// This computer's name (the host name, at most 253 characters) in upper case; raises
// RinnovoError "Computer name not detected" when the system gives none.
std::string LocalComputerName();

// True when a connection string's server part means this computer: empty, "localhost" or this
// computer's name in any case, or exactly "127.0.0.1". Raises as LocalComputerName does when
// the name has to be asked for.
bool IsLocalServer(const std::string& serverName);
