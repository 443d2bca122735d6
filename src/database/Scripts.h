#pragma once

#include "database/OpenDatabase.h"
#include "platform/Clock.h"

#include <string>

// What applying the scripts needs besides the database operations' own context: the clock of
// the level read. The back-office address and the mail addresses come from the deployment
// settings, the scripts folder from the program folder.
struct ScriptsContext {
    DatabaseContext database;
    const platform::IClock& clock;
};

// Brings the alias's database from its level to the published one, one script per level in
// ascending order, each in a transaction of its own together with its row in SYUP_UPDATES.
// True when nothing was to be done (or the level could not be read) and when every script was
// applied; false when a level row could not be written (nothing of that level stays, no later
// level is tried). A missing script, a database that cannot be opened and a failing script that
// is not tolerant raise, after the failing level was rolled back, logged, added to ErrorLines
// and notified to the back office; the levels before it stay applied and recorded.
// Another updater attached to the database raises before anything of it changes
// (RefuseOtherUpdater).
bool ApplyScripts(const ScriptsContext& context, const std::string& alias);
