#pragma once

#include "database/OpenDatabase.h"

#include <cstdint>
#include <optional>
#include <string>

// Two updaters must never work on one database at once: both would read the same level and
// apply the scripts after it twice. Another updater shows among the database's attachments
// (MON$ATTACHMENTS) by the program its client reports: NolvoUpdate.EXE or its mirror copy
// ~NolvoUpdate.EXE, in any case, on any computer. The embedded engine's attachments report no
// program; a database the engine holds is closed to every other process anyway.

// A process as the database server knows its attachment.
struct AttachedProcess {
    std::string host;    // the computer's name as its client gave it, else its address
    std::string program; // the program's path as its client gave it
    int64_t pid = 0;
};

// True for the path of the updater or of its mirror copy, with '/' or '\' between folders.
bool IsUpdaterProgram(const std::string& program);

// This process as its own attachments show it: its id on this computer.
AttachedProcess ThisProcess();

// The first attachment of an updater other than `self` (same process id from a computer of the
// same name) to the database the connection is open on. Raises the database's errors.
std::optional<AttachedProcess> FindOtherUpdater(DatabaseConnection& connection, const AttachedProcess& self);

// Before the run touches the alias's database, on which the connection is open: raises, after
// logging it, "Un altro Rinnovo sta aggiornando il database ..." when another updater is
// attached to it.
void RefuseOtherUpdater(const DatabaseContext& context, const std::string& alias);
