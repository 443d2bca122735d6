#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"

#include <cstdint>
#include <string>

// The suite lock: while "NolvoUpdate.lock" stands in the program folder the suite's programs do
// not start, so nobody works with half-updated files. Only its presence counts for them.
std::string SuiteLockFile(const GlobalState& state);

// Creates the lock file, emptying one left by an earlier run; raises RinnovoError when it cannot.
void LockSuite(const GlobalState& state, UpdateLog& log);

// What tells the lock file one run made from any made before or after it, the same inode number
// given again included: its device and inode, and the random token written in it.
struct SuiteLockMark {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string token;
};

// As LockSuite, the new lock file holding a token of its own: gives its mark, so that a note
// written for a later run names the lock it owes and no other.
SuiteLockMark LockSuiteMarked(const GlobalState& state, UpdateLog& log);

// What stands now in the place of a marked lock file: that very file, nothing, or something
// else (another run's lock, a link, an entry that cannot be read: not the lock marked).
enum class MarkedLock { Standing, Gone, Replaced };
MarkedLock FindMarkedLock(const std::string& programFolder, const SuiteLockMark& mark);

// Removes the lock file. False, with the reason and what to do in `error`, when it stands and
// cannot be removed: the suite then stays locked, and the operator must be told.
bool UnlockSuite(const GlobalState& state, UpdateLog& log, std::string& error);
