#pragma once

#include "programs/FetchFiles.h"

#include <string>

// The download of the server's archive, which survives a broken network: when the transfer
// breaks (the connection dropped, no byte for the stall limit, the data connection closed by the
// server) the session connects again when it must, waits, and continues from the bytes already
// received with REST, as long as the server's archive is still the one whose size and time
// stamp (SIZE, MDTM) were read before its first byte; otherwise, and from a server that refuses
// REST, the archive is fetched whole again. The deployment settings give the number of new
// attempts (TransferRetries) and the waits before them (TransferRetryWaits). The operator's stop
// ("Interrompi", a signal) ends the waits and the download at once. What arrives is only bytes:
// the archive is tested and held to the manifest afterwards, as any archive is.
//
// The last failure is raised as the FTP client raised it when no attempt succeeds; a stop during
// a wait raises FtpError::Kind::Aborted.
void DownloadResumable(const FetchContext& context, const std::string& archiveName,
                       const std::string& localPath);
