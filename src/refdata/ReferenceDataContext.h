#pragma once

#include "database/OpenDatabase.h"
#include "refdata/TransferStreamFormat.h"

// What the reference-data refreshes share: the database context (the connection `dbVelmar`, the
// alias files, the session state, the window and the log) and how the transfer files are read.
struct ReferenceDataContext {
    DatabaseContext database;
    TransferStreamFormat transferFormat = {};
};
