#pragma once

#include "common/NolvoReg.h"
#include "database/OpenDatabase.h"
#include "programs/FetchFiles.h"

#include <cstdint>
#include <functional>
#include <string>

// What the notes collection works with: the databases, the server session with its fetch, and
// the installed-group masks that choose the notes.
struct NotesContext {
    const DatabaseContext& database;
    const FetchContext& fetch;
    const TNolvoReg& masks;
};

// The pass over the databases to update that comes before the notes: it gives the lowest notes
// level among the databases that could be read (the published notes level when none could) and
// leaves in UpdateAliases only the databases not given up on. It may raise to stop the update.
using ReadinessPass = std::function<int32_t(const NotesContext&)>;

// Called for each database read, with the connection still open on it; it may raise to stop.
using DatabaseReadHandler = std::function<void(const std::string& alias, int32_t notesLevel)>;

// The databases from the last alias to the first: each is read again for as long as the operator
// answers yes to the question of an unavailable database; a no drops it from UpdateAliases.
// Gives the lowest notes level read, the published one when none was lower.
int32_t ReadEveryDatabase(const DatabaseContext& database, const DatabaseReadHandler& onRead);

// The pass with nothing more than the levels.
int32_t ReadLowestNotesLevel(const NotesContext& context);
