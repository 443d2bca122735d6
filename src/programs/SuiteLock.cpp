#include "programs/SuiteLock.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"

#include <cstdio>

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

void UnlockSuite(const GlobalState& state, UpdateLog& log) {
    if (state.DebugMode)
        log.LogMessage("DEBUG: SBLOCCO esecuzione Velmar");
    std::remove(SuiteLockFile(state).c_str());
    if (state.DebugMode)
        log.LogMessage("DEBUG: Esecuzione Velmar sbloccata");
}
