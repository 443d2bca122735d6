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
// ascending order, each on an attachment of its own and in a transaction of its own together
// with its row in SYUP_UPDATES. True when nothing was to be done and when every script was
// applied. False when the level cannot be read (the database is gone since the measuring pass)
// and when a level row could not be written (nothing of that level stays, no later level is
// tried): the database is behind its programs, and that was logged, added to ErrorLines,
// notified to the back office's errors address and noted with its reason in the run's record.
// A missing script and a database that cannot be opened for a level raise after the log line and
// the message; a failing script that is not tolerant raises after its level was rolled back,
// logged, added to ErrorLines and notified to the back office. The levels before stay applied
// and recorded.
// Another updater attached to the database raises before anything of it changes
// (RefuseOtherUpdater).
[[nodiscard]] bool ApplyScripts(const ScriptsContext& context, const std::string& alias);
