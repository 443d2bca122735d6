#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"

#include <string>

// The suite lock: while "NolvoUpdate.lock" stands in the program folder the suite's programs do
// not start, so nobody works with half-updated files. Only its presence counts.
std::string SuiteLockFile(const GlobalState& state);

// Creates the lock file, emptying one left by an earlier run; raises RinnovoError when it cannot.
void LockSuite(const GlobalState& state, UpdateLog& log);

// Removes the lock file. False, with the reason and what to do in `error`, when it stands and
// cannot be removed: the suite then stays locked, and the operator must be told.
bool UnlockSuite(const GlobalState& state, UpdateLog& log, std::string& error);
