#pragma once

#include "common/RegionalFormats.h"
#include "database/OpenDatabase.h"
#include "programs/FetchFiles.h"

#include <string>
#include <vector>

// The central application database's copy of every program module (table
// APPM_APPLICATION_MODULES of the alias "RIZUVAZADUROZEZ"), from which the suite's programs take
// their modules.
struct ModuleStoreContext {
    DatabaseContext database;
    // The formats the module records' time stamps are written in.
    const RegionalFormats& formats;
};

// Writes every module of `records` (the fetch's module records; consumed, so it is empty
// afterwards unless the run was stopped) that exists in `folder`, together with the extra files
// listed under [VelmarVezEvovaza] FILES of "VelmarAppsConfig.ini" (numbered 10000 + their
// position, handled first), unless the table already holds a row of that number with the same
// name, size and time stamp. Each row gets the file's bytes and a zip archive of it (stored
// without compression for already compressed kinds; NULL when the archive cannot be made),
// both streamed, so a module is never held in memory. Names that would leave `folder` are
// logged and passed over. Everything is one transaction: a failure rolls back every row of the
// call and is raised ("VezEvovaza update/insert Error.\r\nModule name=..." for a refused write);
// a stop (AbortRequested) commits what was written. Progress goes to `progressBar`, the
// archive's to "pbZip".
void StoreModules(const ModuleStoreContext& context, std::vector<ModuleRecord>& records,
                  const std::string& folder, const std::string& progressBar);
