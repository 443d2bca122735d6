#pragma once

#include "programs/FetchFiles.h"

#include <cstdint>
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
// What the server's archive is: another one under the same name must be fetched whole.
struct ArchiveIdentity {
    int64_t size = -1;
    std::string time;

    bool Known() const { return size >= 0 && !time.empty(); }
    bool operator==(const ArchiveIdentity&) const = default;
};

// The archive's SIZE and MDTM in the session's folder; unknown where the server does not tell.
// Raises FtpError::Kind::Aborted when the operator stops the run meanwhile.
ArchiveIdentity ReadArchiveIdentity(FtpSession& ftp, const std::string& name);

// `identity` is the server's archive as read before its first byte. With `goOnFromPart`, the
// bytes at `localPath` are the start of that same archive (an earlier run's, left in the staging
// folder): the first attempt continues from them, and fetches nothing when they are all there.
// The last failure is raised as the FTP client raised it when no attempt succeeds; a stop during
// a wait raises FtpError::Kind::Aborted.
void DownloadResumable(const FetchContext& context, const std::string& archiveName,
                       const std::string& localPath, ArchiveIdentity identity, bool goOnFromPart);
