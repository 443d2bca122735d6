#pragma once

#include "database/OpenDatabase.h"
#include "database/Scripts.h"
#include "platform/ServiceManager.h"
#include "programs/FetchFiles.h"
#include "refdata/ReferenceDataContext.h"

#include <string>
#include <vector>

// The databases' part of the update run: every database of UpdateAliases is brought to the
// published level by the scripts of the server's SQL folder, one level per transaction, after
// a pass that measures what is to be done; around it the optional reference data, the
// maintenance service and the notes history. The downloaded notes and scripts are removed
// however it ends.
struct DatabaseRunContext {
    const FetchContext& fetch;
    const DatabaseContext& database;
    const ScriptsContext& scripts;
    const ReferenceDataContext& referenceData;
    // The suite's services; inactive when systemd could not be reached.
    platform::TServiceManager& services;
};

// True when the run reached its end; false, with no database touched, when the scripts folder
// was not read or the run was stopped after the listing or the download. Raises the errors of
// the scripts, "Aggiornamento annullato" when the long-time-no-update disclaimer is refused, and
// the refusal of a database another updater works on (RefuseOtherUpdater): the run then fails
// and the suite stays locked.
[[nodiscard]] bool UpdateDatabases(const DatabaseRunContext& context);

// The aliases as the run's notification names them: comma text with a blank after each comma.
std::string AliasesForNotification(const std::vector<std::string>& aliases);
