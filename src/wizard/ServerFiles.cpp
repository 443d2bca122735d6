/*
 * Fetches the busy marker, the catalogue and the release file over the FTP session in the context
 * and turns them into lines or levels for the caller. The catalogue and the release file pass
 * VerifyFetchedFile between download and use, while the marker goes straight from download to
 * loading. A false return from a fetch means the download failed; a failed check leaves as an
 * exception.
 */
#include "wizard/ServerFiles.h"

#include "common/ReleaseManifest.h"
#include "common/TextFields.h"
#include "common/TextFiles.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"

#include <algorithm>

namespace {

// Ends in a slash because the file name is appended directly to form the path given to
// VerifyFetchedFile, as in "/Updates/Velmar/Release.txt".
const char kUpdateFolder[] = "/Updates/Velmar/";

} // namespace

bool ReadBusyMarker(const ServerFilesContext& context, const std::string& localPath,
                    std::vector<std::string>& lines) {
    lines.clear();
    if (!context.ftp.DownloadFile("_busy.inf", localPath))
        return false;
    LoadTextFile(localPath, lines);
    return true;
}

bool ReadCatalog(const ServerFilesContext& context, const std::string& localPath,
                 std::vector<std::string>& catalog) {
    if (!context.ftp.DownloadFile("UpdProg.txt", localPath))
        return false;
    VerifyFetchedFile(context.wizardState, std::string(kUpdateFolder) + "UpdProg.txt", localPath);
    std::vector<std::string> lines;
    LoadTextFile(localPath, lines);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return TrimBlanks(line).empty(); }),
                lines.end());
    // Assigned last, so a failed download or check leaves the caller's catalogue as it was.
    catalog = lines;
    return true;
}

bool FetchReleaseFile(const ServerFilesContext& context, const std::string& localPath) {
    if (!context.ftp.DownloadFile("Release.txt", localPath))
        return false;
    VerifyFetchedFile(context.wizardState, std::string(kUpdateFolder) + "Release.txt", localPath);
    return true;
}

bool ReadReleaseLevels(const ServerFilesContext& context, const std::string& localPath, int32_t& dbLevel,
                       int32_t& notesLevel) {
    // Every line counts here, the empty ones too: a third, empty line makes the file invalid.
    std::vector<std::string> lines;
    ReadTextLines(localPath, lines);
    if (ReleaseFileLevels(lines, dbLevel, notesLevel))
        return true;
    context.log.LogMessage("Il file Release.TXT ha " + std::to_string(lines.size()) + " linee anziché 2");
    return false;
}
