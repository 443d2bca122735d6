#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"
#include "common/WizardState.h"

#include <cstdint>
#include <string>
#include <vector>

class FtpSession;

// The files of the server's update folder that the server check reads, read the same way by a
// run and by a plan: each file of the release held to its line of the signed manifest before it
// is read, and the same rules for its lines. The session is in the update folder; each file is
// fetched to the local path given (the program folder for a run, the run's private folder for a
// plan).
struct ServerFilesContext {
    GlobalState& state;
    WizardState& wizardState;
    UpdateLog& log;
    FtpSession& ftp;
};

// "_busy.inf": true, with its lines, when the server has the marker. The marker tells the
// server's state; it is no file of the release and the manifest does not list it.
bool ReadBusyMarker(const ServerFilesContext& context, const std::string& localPath,
                    std::vector<std::string>& lines);

// "UpdProg.txt", its lines without the blank ones. False when it could not be fetched; raises when
// it is not the file the manifest lists.
bool ReadCatalog(const ServerFilesContext& context, const std::string& localPath,
                 std::vector<std::string>& catalog);

// "Release.txt" fetched and held to the manifest; false when it could not be fetched, raises when
// it is not the file the manifest lists.
bool FetchReleaseFile(const ServerFilesContext& context, const std::string& localPath);

// The published levels of a fetched release file ("database:notes" on its second line); false,
// logged, when it has not exactly two lines: both levels are then 0.
bool ReadReleaseLevels(const ServerFilesContext& context, const std::string& localPath, int32_t& dbLevel,
                       int32_t& notesLevel);
