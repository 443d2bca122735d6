/*
 * Decides whether a file of the server's listing must be fetched, by comparing its time and size
 * with the local copy. DecideDownload finds the local path, ignoring case, reads the local time,
 * compares, and then makes sure that a file to be replaced can be written. With InUseProbe::Later
 * it leaves out the test for files held by other processes, which CheckNotHeld makes over a whole
 * list of candidates. Debug mode turns refusals into log lines and downloads only when
 * DebugDownload is set.
 */
#include "programs/DownloadDecision.h"

#include "common/FileChecks.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/FileIo.h"
#include "platform/FileProbes.h"

#include <chrono>
#include <cmath>
#include <filesystem>

namespace {

constexpr long long kMarginMs = 5LL * 60 * 60 * 1000;

// Whole milliseconds, so that the five-hour margin is compared exactly.
long long Milliseconds(TDateTime value) {
    // A TDateTime counts days, so it is multiplied by the milliseconds of a day: 0.5 becomes
    // 43200000.
    return std::llround(value * 86400000.0);
}

const char* BooleanText(bool value) {
    return value ? "True" : "False";
}

} // namespace

// The path is kept twice, as given for the list and case-folded for Contains, so the two
// containers must be filled and cleared together.
void ScheduledFiles::Add(const std::string& localPath) {
    m_paths.push_back(localPath);
    m_foldedPaths.insert(FoldCase(localPath));
}

bool ScheduledFiles::Contains(std::string_view localPath) const {
    return m_foldedPaths.count(FoldCase(localPath)) > 0;
}

void ScheduledFiles::Clear() {
    m_paths.clear();
    m_foldedPaths.clear();
}

std::string LocalPathFor(const ListingEntry& entry) {
    std::string folder =
        entry.Folder.empty() || entry.Folder.back() == '/' ? entry.Folder : entry.Folder + "/";
    std::string path = folder + entry.FileName;
    // An exact match wins over a name that differs only in case. If "Readme.txt" is listed and
    // only "README.TXT" exists, the existing file is the one returned; with neither, the listed
    // name is where a new file goes.
    if (platform::FileExists(path))
        return path;
    std::string other = platform::FindEntryIgnoringCase(folder, entry.FileName);
    return other.empty() ? path : other;
}

namespace {

// The file's time as the suite compares file times; 0 when there is none.
TDateTime FileWriteTime(const std::string& path) {
    // The error code keeps a file that vanishes or cannot be read from throwing; its time becomes
    // 0, which compares as very old.
    std::error_code error;
    std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
    if (error)
        return 0;
    auto moment = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    DateTimeParts parts = DecodeDateTime(
        LocalDateTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(moment)));
    // The range and resolution of the file times the suite has always compared.
    if (parts.year < 1980 || parts.year > 2107)
        return 0;
    // Rounds down to an even second, so 13:45:07.250 becomes 13:45:06.000.
    parts.second -= parts.second % 2;
    parts.millisecond = 0;
    return EncodeDateTime(parts);
}

} // namespace

TDateTime LocalFileTime(const std::string& path, const GlobalState& state, UpdateLog& log) {
    if (!platform::FileExists(path))
        return 0;
    // In use means held by another process; a file this process may not write (immutable, on a
    // read-only mount) is the access error of the decision, raised only when it must be replaced.
    if (platform::IsHeldByAnotherProcess(path)) {
        std::string message = "Impossibile accedere a " + path + ". File in uso da un altro processo.";
        if (!state.DebugMode)
            throw RinnovoError(message);
        log.LogMessage("DEBUG: " + message);
        // Time 0 makes the held file look very old, so in debug mode the decision goes on as if it
        // were outdated.
        return 0;
    }
    return FileWriteTime(path);
}

DownloadDecision DecideDownload(const ListingEntry& entry, const ScheduledFiles& scheduled,
                                const GlobalState& state, const RegionalFormats& formats, UpdateLog& log,
                                InUseProbe probe) {
    // Checked before a path is built: with an empty folder, LocalPathFor would return a bare name,
    // resolved against the working directory.
    if (entry.Folder.empty() || !IsPlainFileName(entry.FileName))
        throw RinnovoError("Nome o cartella locale non ammessi per il file \"" + entry.FileName + "\"");
    DownloadDecision decision;
    decision.LocalPath = LocalPathFor(entry);
    const std::string& localPath = decision.LocalPath;
    bool exists = platform::FileExists(localPath);
    // A file on disk that is already scheduled is not compared again; the decision goes back with
    // only its path filled in.
    if (exists && scheduled.Contains(localPath))
        return decision;

    // The updater's own file is replaced only by the self-update's rename, which a process still
    // running the old file (the launcher that waits for the end of the run) does not hinder.
    bool replacedByRename = SameText(entry.FileName, "nolvoupdate.exe");
    if (exists) {
        TDateTime localTime = replacedByRename || probe == InUseProbe::Later
                                  ? FileWriteTime(localPath)
                                  : LocalFileTime(localPath, state, log);
        // The real size: one cut to 2^31 - 1 would pass a bigger file for a listed one of that size.
        int64_t localSize = platform::LocalFileSize(localPath);
        // The listed time must be later by more than five hours. Against a local 12:00:00, a
        // listed 17:00:00 is not newer and 17:00:02 is. A local file later than the listed one
        // does not count as newer on the server, but a different size still causes a download.
        decision.Newer = Milliseconds(localTime) + kMarginMs < Milliseconds(entry.TimeStamp);
        decision.OtherSize = localSize != entry.Size;
        decision.Download = decision.Newer || decision.OtherSize;
        std::string remoteText = ListingTimeText(entry.TimeStamp, formats);
        std::string localText = ListingTimeText(localTime, formats);
        if (state.DebugMode)
            log.LogMessage("DEBUG: \"" + localPath + "\": RemoteTime [" + remoteText + "] LocalTime [" +
                           localText + "] download=" + BooleanText(decision.Download));
        if (decision.Download) {
            if (state.DebugMode) {
                if (Milliseconds(entry.TimeStamp) > Milliseconds(localTime))
                    log.LogMessage("DEBUG: \"" + entry.FileName + "\" deve essere scaricato, data remota=" +
                                   remoteText + " maggiore di data locale=" + localText);
                else
                    log.LogMessage(
                        "DEBUG: \"" + entry.FileName +
                        "\" deve essere scaricato, byte file remoto=" + std::to_string(entry.Size) +
                        " diverso da byte file locale=" + std::to_string(localSize));
            }
            // Asked only once a download is due, so a read-only file that is up to date raises
            // nothing here.
            bool writable = probe == InUseProbe::Later ? platform::MayBeWritten(localPath)
                                                       : IsFileWritable(localPath, state, log);
            if (!replacedByRename && !writable) {
                if (!state.DebugMode)
                    throw RinnovoError("Accesso negato.");
                log.LogMessage("Accesso negato al file " + localPath);
            }
        }
    } else {
        decision.Download = true;
        decision.Missing = true;
        if (state.DebugMode)
            log.LogMessage("DEBUG: \"" + localPath + "\" non esiste");
    }

    // Applied after the comparison, so the log still shows what a normal run would have found.
    if (state.DebugMode)
        decision.Download =
            decision.Download && state.DebugDownload && !SameText(entry.FileName, "nolvoupdate.exe");
    // The three flags give the reason for a download, so they are cleared together when there is
    // none.
    if (!decision.Download)
        decision.Missing = decision.Newer = decision.OtherSize = false;
    return decision;
}

// Logs the message and returns the error without throwing it; the caller writes the throw, which
// keeps the end of the path visible there.
RinnovoError CandidateError(const ListingEntry& entry, const std::string& localPath,
                            const std::string& reason, UpdateLog& log) {
    std::string message = "Il file \"" + entry.FileName + "\" non può essere aggiornato in \"" + localPath +
                          "\" per l'errore: \"" + reason + "\"";
    log.LogMessage(message);
    return RinnovoError(message);
}

void CheckNotHeld(const ListingList& candidates, const std::vector<std::string>& replacing,
                  const GlobalState& state, UpdateLog& log) {
    // Reuses the scheduling class for its lookup, which ignores case.
    ScheduledFiles toReplace;
    for (const std::string& path : replacing)
        toReplace.Add(path);
    for (const ListingEntry& entry : candidates.Entries()) {
        if (entry.Folder.empty() || SameText(entry.FileName, "nolvoupdate.exe"))
            continue;
        std::string path = LocalPathFor(entry);
        try {
            // Called for its exception alone: it raises when another process holds the file, and
            // the time is not needed.
            static_cast<void>(LocalFileTime(path, state, log));
            // A file that is not going to be replaced may be read-only, and a missing one has
            // nothing to be denied. Debug mode is tested last, so the write test still runs there.
            if (toReplace.Contains(path) && platform::FileExists(path) && !IsFileWritable(path, state, log) &&
                !state.DebugMode)
                throw RinnovoError("Accesso negato.");
        } catch (const std::exception& error) {
            // The first file that fails ends the whole check, with an error that names it and its
            // path.
            throw CandidateError(entry, path, error.what(), log);
        }
    }
}
