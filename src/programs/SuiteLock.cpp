#include "programs/SuiteLock.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"

#include <cerrno>
#include <unistd.h>

std::string SuiteLockFile(const GlobalState& state) {
    return state.ProgramFolder + "NolvoUpdate.lock";
}

void LockSuite(const GlobalState& state, UpdateLog& log) {
    if (state.DebugMode)
        log.LogMessage("DEBUG: BLOCCO esecuzione Velmar");
    std::string error;
    if (!platform::WriteFileAtomically(SuiteLockFile(state), "", 0644, error))
        throw RinnovoError("Impossibile creare il file \"" + SuiteLockFile(state) + "\": " + error);
    if (state.DebugMode)
        log.LogMessage("DEBUG: Esecuzione Velmar bloccata");
}

bool UnlockSuite(const GlobalState& state, UpdateLog& log, std::string& error) {
    if (state.DebugMode)
        log.LogMessage("DEBUG: SBLOCCO esecuzione Velmar");
    // unlink removes a link at the name itself, never what it leads to.
    if (unlink(SuiteLockFile(state).c_str()) != 0 && errno != ENOENT) {
        error = "Il blocco di Velmar \"" + SuiteLockFile(state) + "\" non è stato rimosso (" +
                platform::SystemErrorText(errno) + "): rimuoverlo a mano prima di avviare Velmar.";
        return false;
    }
    if (state.DebugMode)
        log.LogMessage("DEBUG: Esecuzione Velmar sbloccata");
    return true;
}
