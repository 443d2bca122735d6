#pragma once

#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "platform/NNetFile.h"

#include <string>
#include <vector>

// Program files that other processes hold open cannot be replaced safely: before the program
// step the operator sees them and checks again, goes on regardless, or stops the update.

// The locked-files dialog's rows: the files held open at or below `folder` that exist and are
// not folders, one per opener, in the enumeration's order; the updater's own files (NolvoUpdate.EXE
// and its mirror copy in `folder`), which the program step never replaces, are left out. An enumeration that
// fails gives no rows. In debug mode a message says how many entries the enumeration gave, or its status.
std::vector<platform::TNetFileInfo> ListLockedFiles(ViewPort& view, const std::string& folder, bool debug);

// The run's check before the program step: when files are held open, logs "Trovati files
// condivisi in uso" and shows the dialog, whose "Riprova" lists again with the same folder and
// flag. Raises "Aggiornamento interrotto dall'utente" when the operator stops the update.
void CheckLockedFiles(ViewPort& view, UpdateLog& log, const std::string& folder, bool debug);
