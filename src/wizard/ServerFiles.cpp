#include "wizard/ServerFiles.h"

#include "common/ReleaseManifest.h"
#include "common/TextFields.h"
#include "common/TextFiles.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "server/ServerLayout.h"

#include <algorithm>

namespace {} // namespace

bool ReadBusyMarker(const ServerFilesContext& context, const std::string& localPath,
                    std::vector<std::string>& lines) {
    lines.clear();
    if (!context.ftp.DownloadFile("_busy.inf", localPath))
        return false;
    // The file was just fetched; one gone meanwhile is a marker without lines.
    static_cast<void>(LoadTextFile(localPath, lines));
    return true;
}

bool ReadCatalog(const ServerFilesContext& context, const std::string& localPath,
                 std::vector<std::string>& catalog) {
    if (!context.ftp.DownloadFile("UpdProg.txt", localPath))
        return false;
    VerifyFetchedFile(context.wizardState, ServerUpdatePath("UpdProg.txt"), localPath);
    std::vector<std::string> lines;
    // The file was just fetched and checked; one gone meanwhile is an empty catalogue.
    static_cast<void>(LoadTextFile(localPath, lines));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return TrimBlanks(line).empty(); }),
                lines.end());
    catalog = lines;
    return true;
}

bool FetchReleaseFile(const ServerFilesContext& context, const std::string& localPath) {
    if (!context.ftp.DownloadFile("Release.txt", localPath))
        return false;
    VerifyFetchedFile(context.wizardState, ServerUpdatePath("Release.txt"), localPath);
    return true;
}

bool ReadReleaseLevels(const ServerFilesContext& context, const std::string& localPath, int32_t& dbLevel,
                       int32_t& notesLevel) {
    // Every line counts here, the empty ones too: a third, empty line makes the file invalid.
    std::vector<std::string> lines;
    // A file that is not there has no lines, which the count below refuses.
    static_cast<void>(ReadTextLines(localPath, lines));
    if (ReleaseFileLevels(lines, dbLevel, notesLevel))
        return true;
    context.log.LogMessage("Il file Release.TXT ha " + std::to_string(lines.size()) + " linee anziché 2");
    return false;
}
