/*
 * Turns the platform's exclusive-access probe into a yes or no, logging a refused path under
 * DebugMode.
 */
#include "common/FileChecks.h"

#include "platform/FileProbes.h"

bool IsFileWritable(const std::string& path, const GlobalState& state, UpdateLog& log) {
    if (platform::HasExclusiveAccess(path))
        return true;
    if (state.DebugMode)
        log.LogMessage("DEBUG: " + path + " NON è scrivibile");
    return false;
}
