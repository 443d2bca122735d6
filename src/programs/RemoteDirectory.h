#pragma once

#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "platform/Clock.h"

#include <string>

class FtpSession;

// Reading a server folder's detailed listing into a listing list.
struct RemoteDirectoryContext {
    GlobalState& state;
    ViewPort& view;
    UpdateLog& log;
    FtpSession& ftp;
    const platform::IClock& clock;
    const RegionalFormats& formats;
};

// True when the folder's listing was read into `target` (entries added or replaced, nothing
// removed); false when the run was already stopped. Raises when the folder cannot be entered
// or a line does not decode; the 45-second timer guards the listing.
bool ReadRemoteDirectory(const RemoteDirectoryContext& context, const std::string& folder,
                         ListingList& target);

// Lists the server's program folder into `remoteProgramFiles` and keeps only the files the
// catalogue names and the installation admits. False when the run was stopped.
bool DecodeRemoteDirectory(const RemoteDirectoryContext& context,
                           const std::vector<std::string>& programCatalog, const TNolvoReg& installed,
                           ListingList& remoteProgramFiles);
