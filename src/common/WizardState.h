#pragma once

#include "common/DeploySettings.h"
#include "common/ListingList.h"
#include "common/NameValueList.h"
#include "common/ReleaseManifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The fields and lists the wizard window keeps between its steps; created with the window and
// freed with it. They live here, beside the global state, because every subsystem reads them.
struct WizardState {
    std::string ComputerName; // upper case
    std::string ProductCode;
    DeploySettings Deploy;
    int32_t RemoteFileSize = -1;     // size the server announced for the transfer under way
    int FtpStatus = 0;               // last status of the FTP client; 7 means ready
    std::string TransferProgressBar; // the bar following the transfer under way, empty for none

    std::vector<std::string> UpdateAliases; // kept sorted
    std::vector<std::string> ErrorLines;
    std::vector<std::string> ScriptLines;
    std::vector<std::string> ServerNames;

    NameValueList GroupNames;
    NameValueList SubGroupNames;
    NameValueList PrivateGroupNames;

    std::vector<std::string> ProgramCatalog;
    ListingList RemoteProgramFiles; // key: upper-case file name
    ListingList SqlListing;
    ListingList NotesListing;
    std::vector<std::string> NotesPage;

    // The signed manifest of the release the server offers, once the server check verified it;
    // every file fetched from the release is then held to it. Empty without a signing key.
    std::optional<ReleaseManifest> VerifiedRelease;
    // The key that signed it: the installation's trusted key, moved on along the rotations the
    // server publishes; with the time of the rotation that brought it (0 for the deployment's own
    // key). Empty until a release was verified.
    std::string ReleaseSigningKey;
    int64_t ReleaseSigningKeySince = 0;
    bool UnverifiedReleaseLogged = false; // "not verified" is logged once per run
    // While the program step runs: the release the files it replaces are kept under
    // (programs/PreviousRelease.h); empty when nothing is kept.
    std::string KeptReleaseName;
};
