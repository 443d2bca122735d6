#pragma once

#include "database/OpenDatabase.h"

#include <string>

// Runs the entry "UpdateDB" of the update library `library` (a file name in the program folder)
// in the transaction of the level being applied, which must be active on the connection.
// Returns an empty text on success, otherwise the reason: the library's own message when it
// reports a failure; "Libreria di aggiornamento "<path>" non trovata." when the name has a
// folder part or "..", or the file is missing or cannot be loaded; "Libreria di aggiornamento
// "<path>" non firmata." when its signature "<library>.sig" does not verify with the deployment
// setting UpdateSigningKey (the library is then never loaded). Raises RinnovoError "UpdateDB
// non trovata" for a library without the entry. The library is released on every path.
std::string RunUpdateLibrary(const DatabaseContext& context, const std::string& library);
