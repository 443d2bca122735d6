#include "programs/ArchiveDownload.h"

#include "common/RinnovoError.h"
#include "platform/FtpError.h"
#include "server/FtpSession.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <sys/stat.h>
#include <thread>

namespace {

// A transfer the network broke, which another attempt may complete. The server's refusals, the
// operator's stop and the local disk are not.
bool IsBrokenTransfer(const std::exception& error) {
    auto* failure = dynamic_cast<const platform::FtpError*>(&error);
    if (!failure)
        return false;
    using Kind = platform::FtpError::Kind;
    switch (failure->Reason()) {
    case Kind::Connection:
    case Kind::TimedOut:
        return true;
    case Kind::ServerReply:
        // 421 service closing, 425 no data connection, 426 transfer aborted.
        return failure->Code() == 421 || failure->Code() == 425 || failure->Code() == 426;
    default:
        return false;
    }
}

// The bytes of a part already received: a regular file, never a link.
int64_t PartSize(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return info.st_size;
}

int WaitBefore(const DeploySettings& deploy, int retry) {
    const std::vector<int>& waits = deploy.TransferRetryWaits;
    if (waits.empty())
        return 0;
    return waits[std::min<size_t>(retry - 1, waits.size() - 1)];
}

// Serves the window for `seconds`; false as soon as the run is stopped. A pause, not a time
// that is measured: the machine's own clock is enough, and a test sets the pause to nothing.
bool Pause(const FetchContext& context, int seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        context.view.Pump();
        if (context.state.SetOff())
            return false;
        Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

std::string Seconds(int seconds) {
    return seconds == 1 ? "1 secondo" : std::to_string(seconds) + " secondi";
}

} // namespace

ArchiveIdentity ReadArchiveIdentity(FtpSession& ftp, const std::string& name) {
    ArchiveIdentity identity;
    try {
        identity.size = ftp.FileSize(name);
        identity.time = ftp.FileTime(name);
    } catch (const platform::FtpError& error) {
        // What the server does not tell leaves the archive unknown, and a later attempt whole;
        // the operator's stop is not lost on the way.
        if (error.Reason() == platform::FtpError::Kind::Aborted)
            throw;
    }
    return identity;
}

void DownloadResumable(const FetchContext& context, const std::string& archiveName,
                       const std::string& localPath, ArchiveIdentity identity, bool goOnFromPart) {
    FtpSession& ftp = context.ftp;
    UpdateLog& log = context.log;
    WizardState& wizardState = context.wizardState;
    const DeploySettings& deploy = wizardState.Deploy;

    const std::string folder = ftp.CurrentFolder();
    ArchiveIdentity& first = identity;
    auto showSize = [&] {
        wizardState.RemoteFileSize =
            first.size < 0 || first.size > INT32_MAX ? -1 : static_cast<int32_t>(first.size);
    };
    showSize();
    for (int retry = 0;; ++retry) {
        try {
            int64_t part = retry == 0 && !(goOnFromPart && first.Known()) ? 0 : PartSize(localPath);
            // An earlier run brought the whole archive already.
            if (retry == 0 && part > 0 && part == first.size)
                return;
            if (retry > 0) {
                // A dropped or timed-out connection ended the session: log in again, back to the
                // archive's folder.
                if (!ftp.IsConnected()) {
                    ftp.Reconnect();
                    if (!ftp.ChangeFolderStrict(folder))
                        throw RinnovoError("Impossibile accedere alla cartella \"" + folder + "\"");
                }
                ArchiveIdentity now = ReadArchiveIdentity(ftp, archiveName);
                if (!(now == first) || !now.Known()) {
                    if (part > 0)
                        log.LogMessage("L'archivio \"" + archiveName +
                                       "\" sul server non è più lo stesso o non si può confrontare: "
                                       "si scarica di nuovo per intero");
                    first = now;
                    showSize();
                    part = 0;
                }
            }
            if (part > 0 && part <= first.size) {
                log.LogMessage("Ripresa del trasferimento del file \"" + archiveName + "\" da " +
                               std::to_string(part) + " byte");
                if (ftp.ResumeFile(archiveName, localPath, part))
                    return;
                log.LogMessage("Il server non accetta la ripresa del trasferimento (REST): il file \"" +
                               archiveName + "\" si scarica di nuovo per intero");
            }
            ftp.RetrieveFile(archiveName, localPath);
            return;
        } catch (const std::exception& error) {
            if (!IsBrokenTransfer(error) || retry >= deploy.TransferRetries || context.state.SetOff())
                throw;
            int wait = WaitBefore(deploy, retry + 1);
            std::string attempt = "tentativo " + std::to_string(retry + 2) + " di " +
                                  std::to_string(deploy.TransferRetries + 1);
            log.LogMessage("Trasferimento del file \"" + archiveName + "\" interrotto (" + error.what() +
                           "): nuovo " + attempt + " tra " + Seconds(wait));
            context.view.SetStatusPanel(1, "Trasferimento interrotto: nuovo " + attempt + " tra " +
                                               Seconds(wait) + "...");
            bool waited = Pause(context, wait);
            context.view.SetStatusPanel(1, "");
            if (!waited)
                throw platform::FtpError(platform::FtpError::Kind::Aborted, 0, "Operazione FTP interrotta");
        }
    }
}
