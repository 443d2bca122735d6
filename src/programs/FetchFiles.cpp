#include "programs/FetchFiles.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/FtpError.h"
#include "platform/PageLoader.h"
#include "platform/ZipArchive.h"
#include "programs/ArchiveDownload.h"
#include "programs/DownloadDecision.h"
#include "programs/FetchRoom.h"
#include "programs/ListingEntry.h"
#include "programs/PreviousRelease.h"
#include "programs/StagedArchive.h"
#include "programs/ZipProgress.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string ModuleText(const ListingEntry& entry, const RegionalFormats& formats) {
    return JoinCommaText({"APPM_ID=" + std::to_string(entry.Id), "APPM_MODULE_NAME=" + entry.FileName,
                          "APPM_MODULE_TIMESTAMP=" + ListingTimeText(entry.TimeStamp, formats),
                          "APPM_MODULE_SIZE=" + std::to_string(entry.Size)});
}

// Creates the candidate's folder when missing: one level, its parent must exist. Root writes
// there, so a folder that is a link, or that another user could change, is refused.
void EnsureTargetFolder(const FetchContext& context, const ListingEntry& entry) {
    std::string folder = WithoutTrailingSlash(entry.Folder);
    if (!platform::EntryExists(folder)) {
        if (!platform::CreateFolder(folder, 0755)) {
            context.log.LogMessage("La directory \"" + folder + "\" non può essere creata. Il file \"" +
                                   entry.FileName + "\" non verrà aggiornato.");
            throw RinnovoError("Impossibile creare la cartella " + folder);
        }
        if (context.state.DebugMode)
            context.log.LogMessage("DEBUG: Creata la directory \"" + folder + "\"");
    }
    platform::TrustProblem trust = platform::CheckTrustedFolder(folder, platform::FolderUse::WrittenIn);
    if (trust.kind == platform::TrustProblem::Kind::None)
        return;
    std::string message = platform::FolderRefusalText(trust, "cartella \"" + folder + "\"") + " Il file \"" +
                          entry.FileName + "\" non verrà aggiornato.";
    context.log.LogMessage(message);
    throw RinnovoError(message);
}

void SaveRequestList(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += platform::Utf8ToCp1252(line) + "\r\n";
    std::string error;
    if (!platform::WriteFileAtomically(path, bytes, 0644, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}

// The server's word that it has no such file: a 550 reply, whatever its text.
bool IsNotFound(const std::exception& error) {
    auto* reply = dynamic_cast<const platform::FtpError*>(&error);
    return reply && reply->Reason() == platform::FtpError::Kind::ServerReply && reply->Code() == 550;
}

// The server may still hold the archive of an earlier request that failed; it must not be taken
// for the answer to this one.
void DeleteLeftoverArchive(FtpSession& ftp, const std::string& archiveName) {
    try {
        ftp.DeleteFile(archiveName);
    } catch (const std::exception& error) {
        if (IsNotFound(error))
            return;
        throw RinnovoError("Impossibile eliminare il vecchio archivio \"" + archiveName +
                           "\" dal server: " + error.what());
    }
}

bool IsDiskFull(int systemError) {
    return systemError == ENOSPC || systemError == EDQUOT;
}

// A transfer that found no room for the archive on this side.
bool IsDiskFull(const std::exception& error) {
    auto* failure = dynamic_cast<const platform::FtpError*>(&error);
    return failure && failure->Reason() == platform::FtpError::Kind::LocalFile && IsDiskFull(failure->Code());
}

// What the operator can do about it comes first; the file and the system's words follow.
RinnovoError DiskFullError(const std::string& detail) {
    return RinnovoError("Spazio su disco insufficiente: nessun file è stato sostituito. Liberare spazio "
                        "sul disco e ripetere l'aggiornamento.\r\n(" +
                        detail + ")");
}

// Hides pbZip and clears the status panel however the unpacking ends.
struct UnpackingShown {
    explicit UnpackingShown(ViewPort& view) : m_view(view) {
        m_view.SetStatusPanel(1, "Decompressione...");
        m_view.Pump();
        m_view.SetZipProgressVisible(true);
    }
    ~UnpackingShown() {
        m_view.SetZipProgressVisible(false);
        m_view.SetStatusPanel(1, "");
    }
    ViewPort& m_view;
};

} // namespace

uint32_t ElapsedTicks(uint32_t start, uint32_t now) {
    if (now >= start)
        return now - start;
    return static_cast<uint32_t>(static_cast<uint64_t>(now) - start - 1);
}

std::string PackingPageAddress(const WizardState& wizardState, uint64_t tick) {
    const DeploySettings& deploy = wizardState.Deploy;
    std::string host = deploy.UpdateServerHost;
    if (deploy.UpdateServerHttpsPort != 443)
        host += ":" + std::to_string(deploy.UpdateServerHttpsPort);
    return "https://" + host + "/_bin/_DoZipFromList.php?list=" + wizardState.ProductCode +
           "&datetime=" + std::to_string(static_cast<uint32_t>(tick));
}

bool RequestPage(const FetchContext& context, const std::string& address, int64_t timeOutMs) {
    platform::PageLoader& page = context.page;
    const bool debug = context.state.DebugMode;
    page.Stop();
    uint32_t start = static_cast<uint32_t>(context.clock.TickMs());
    if (debug)
        context.log.LogMessage("DEBUG: " + address);
    bool timedOut = false;
    auto pump = [&] {
        if (debug)
            context.view.SetStatusPanel(1, std::to_string(static_cast<int>(page.State())) + ": " + address);
        context.view.Pump();
        uint32_t now = static_cast<uint32_t>(context.clock.TickMs());
        if (timeOutMs > 0 && ElapsedTicks(start, now) > timeOutMs) {
            timedOut = true;
            page.Stop();
        }
    };
    platform::PageOutcome outcome;
    if (page.LocationUrl() == address) {
        if (debug)
            context.log.LogMessage("DEBUG: REFRESH DI: " + address);
        outcome = page.Refresh(pump);
    } else {
        outcome = page.Navigate(address, pump);
    }
    if (outcome == platform::PageOutcome::Stopped && timedOut)
        return false;
    // What a page that did not load leaves undone on the server would otherwise show only later,
    // or not at all.
    std::string failure;
    if (outcome != platform::PageOutcome::Loaded)
        failure = page.Error().empty() ? "nessuna risposta" : page.Error();
    else if (page.Status() >= 400)
        failure = "risposta HTTP " + std::to_string(page.Status());
    if (!failure.empty()) {
        std::string message = "Richiesta al sito non riuscita\r\n" + address + "\r\n" + failure;
        context.log.LogMessage(message);
        throw RinnovoError(message);
    }
    if (debug)
        context.view.SetStatusPanel(1, "OK: " + address);
    return true;
}

bool IsUpdaterFile(const std::string& localPath, const GlobalState& state) {
    size_t slash = localPath.find_last_of('/');
    std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    if (!SameText(name, "NolvoUpdate.EXE"))
        return false;
    std::string folder =
        slash == std::string::npos ? "." : WithoutTrailingSlash(localPath.substr(0, slash + 1));
    std::string programFolder = WithoutTrailingSlash(state.ProgramFolder);
    std::error_code error;
    bool same = std::filesystem::equivalent(folder, programFolder, error);
    return error ? folder == programFolder : same;
}

namespace {

// What the candidates come to: the lines of the server's packing list and, for each file asked
// for, the local path its entry of the archive is written to.
struct Schedule {
    std::vector<std::string> requestList;
    std::vector<platform::ZipTarget> targets;
    std::vector<const ListingEntry*> entries; // of the targets, in the same order
};

// What was scheduled before the operator's "Interrompi" is still fetched, but the FTP commands
// that fetch it clear the flag: it is raised again at the end, so that the caller still learns
// that the run was stopped.
struct StopKept {
    GlobalState& state;
    bool stopped = false;
    ~StopKept() {
        if (stopped)
            state.AbortRequested = true;
    }
};

// Chooses the candidates that differ from their local copies; with a staged path (the
// self-update's staging) the updater alone goes there.
Schedule ScheduleCandidates(const FetchContext& context, const std::string& prefix,
                            std::vector<ModuleRecord>* moduleProps, std::vector<std::string>& fetched,
                            const ListingList& candidates, const std::string* stagedPath, InUseProbe probes,
                            StopKept& stop) {
    GlobalState& state = context.state;
    UpdateLog& log = context.log;
    Schedule schedule;
    ScheduledFiles scheduled;
    for (const ListingEntry& entry : candidates.Entries()) {
        context.view.Pump();
        if (state.SetOff()) {
            stop.stopped = state.AbortRequested;
            break;
        }
        if (moduleProps)
            moduleProps->push_back({entry.Id, ModuleText(entry, context.formats)});
        // The updater is replaced only by the self-update, which checks its signature first.
        bool updater = !entry.Folder.empty() && IsUpdaterFile(LocalPathFor(entry), state);
        if (updater != (stagedPath != nullptr)) {
            if (state.DebugMode)
                log.LogMessage("DEBUG: \"" + entry.FileName + "\" escluso da questo scaricamento");
            continue;
        }
        DownloadDecision decision;
        try {
            decision = DecideDownload(entry, scheduled, state, context.formats, log, probes);
        } catch (const std::exception& error) {
            throw CandidateError(entry, LocalPathFor(entry), error.what(), log);
        }
        if (!decision.Download)
            continue;
        schedule.requestList.push_back(prefix + "/" + entry.FileName);
        scheduled.Add(decision.LocalPath);
        fetched.push_back(decision.LocalPath);
        schedule.targets.push_back({entry.FileName, stagedPath ? *stagedPath : decision.LocalPath});
        schedule.entries.push_back(&entry);
        if (state.DebugMode)
            log.LogMessage("DEBUG: Scaricamento del file \"" + entry.FileName + "\"");
    }
    return schedule;
}

// Before the server is asked for anything: the archive in its folder (less what an earlier run
// left of it there), each new file beside the one it replaces, and the kept release must all find
// room.
void CheckFetchRoom(const FetchContext& context, const std::string& localFolder, uint64_t archiveStaged,
                    const Schedule& schedule, bool programStep) {
    // The program step's staging folder is in the program folder, its local folder.
    uint64_t archiveRoom = ArchiveRoom(schedule.entries);
    std::vector<RoomNeed> needs = {
        {localFolder, archiveRoom > archiveStaged ? archiveRoom - archiveStaged : 0}};
    std::vector<std::string> replaced;
    for (size_t i = 0; i < schedule.targets.size(); ++i) {
        needs.push_back({platform::FolderOf(schedule.targets[i].path), ListedSize(*schedule.entries[i])});
        replaced.push_back(schedule.targets[i].path);
    }
    // Kept through hard links, the files replaced cost next to nothing; only those on another
    // file system than the program folder are copied.
    if (programStep && !context.wizardState.KeptReleaseName.empty())
        needs.push_back({context.state.ProgramFolder, RoomToKeep(context.state.ProgramFolder, replaced)});
    CheckRoom(needs, context.log);
}

void EnterArchiveFolder(FtpSession& ftp) {
    if (!ftp.ChangeDirOnHost("/_zip"))
        throw RinnovoError("Impossibile accedere alla cartella \"_zip\"");
}

// Uploads the packing list into "/_zip" (the session is there) and has the server pack the
// archive `archiveName`; the list is removed from the server afterwards (kept in debug mode).
void RequestArchive(const FetchContext& context, const std::string& archiveName,
                    const std::vector<std::string>& requestList) {
    GlobalState& state = context.state;
    FtpSession& ftp = context.ftp;
    const std::string& productCode = context.wizardState.ProductCode;
    DeleteLeftoverArchive(ftp, archiveName);
    SaveRequestList(state.ProgramFolder + productCode + ".lst", requestList);
    ftp.StoreFile(state.ProgramFolder + productCode + ".lst", productCode + ".txt");

    std::string address = PackingPageAddress(context.wizardState, context.clock.TickMs());
    if (!RequestPage(context, address, 120000))
        throw RinnovoError("Timeout in richiesta creazione aggiornamento al sito\r\n" + address);
    if (!state.DebugMode)
        ftp.DeleteFile(productCode + ".txt");
}

// Brings the server's archive to `archive`, with the transfer shown on `progressBar`.
void DownloadArchive(const FetchContext& context, const std::string& archiveName, const std::string& archive,
                     const ArchiveIdentity& identity, bool goOnFromPart, const std::string& progressBar) {
    WizardState& wizardState = context.wizardState;
    UpdateLog& log = context.log;
    wizardState.TransferProgressBar = progressBar;
    try {
        DownloadResumable(context, archiveName, archive, identity, goOnFromPart);
    } catch (const std::exception& error) {
        wizardState.TransferProgressBar.clear();
        wizardState.RemoteFileSize = -1;
        log.LogMessage("Trasferimento del file \"" + archiveName + "\" non riuscito: " + error.what());
        if (IsNotFound(error))
            throw RinnovoError("File \"" + archiveName + "\" non trovato sul server");
        if (IsDiskFull(error))
            throw DiskFullError(error.what());
        throw;
    }
    wizardState.TransferProgressBar.clear();
    wizardState.RemoteFileSize = -1;
}

// What the program step adds to a fetch: the archive waits in the staging folder, and
// `beforeReplacing` runs once every new file waits complete beside the one it replaces.
struct ProgramStep {
    const std::function<void()>& beforeReplacing;
};

// One pass tests the whole archive and writes the files asked for, each held to its line of the
// signed manifest as it is written beside its local file; none is replaced unless every entry
// passed, and the others in the archive are never installed. `archiveBad` is set when the archive
// itself is of no use (damaged, refused, lacking a file, or too big for the disk).
void UnpackArchive(const FetchContext& context, const std::string& remoteFolder,
                   const std::string& archiveName, const std::string& archive,
                   const std::vector<platform::ZipTarget>& targets, const ProgramStep* programStep,
                   bool& archiveBad) {
    UpdateLog& log = context.log;
    const GlobalState& state = context.state;
    const WizardState& wizardState = context.wizardState;
    UnpackingShown shown(context.view);
    platform::ZipHooks hooks = ZipBarHooks(context.view);
    auto manifestChecks = FetchedEntryChecks(context.wizardState, remoteFolder);
    std::unordered_set<std::string> asked;
    for (const platform::ZipTarget& target : targets)
        asked.insert(target.entryName);
    if (manifestChecks)
        hooks.checkEntry = [&](const std::string& name) -> std::unique_ptr<platform::ZipEntryCheck> {
            return asked.count(name) ? manifestChecks(name) : nullptr;
        };
    if (programStep)
        hooks.beforeReplace = [&](const std::vector<platform::ZipReplacement>& replacing,
                                  std::string& error) {
            // The suite stops only now, for the renames alone.
            programStep->beforeReplacing();
            // The program step keeps the files it replaces, for --rollback.
            if (wizardState.KeptReleaseName.empty())
                return true;
            std::vector<Replacement> replacements;
            replacements.reserve(replacing.size());
            for (const platform::ZipReplacement& file : replacing)
                replacements.push_back({file.path, file.temporaryPath,
                                        ListedSha256(wizardState, remoteFolder + "/" + file.entryName)});
            auto now = std::chrono::system_clock::to_time_t(context.clock.Now());
            return KeepReplacedFiles({state.ProgramFolder, wizardState.KeptReleaseName,
                                      wizardState.Deploy.KeepPreviousReleases, now},
                                     replacements, error);
        };
    platform::ZipResult extracted = platform::ExtractZipEntries(archive, targets, hooks);
    archiveBad = extracted.outcome == platform::ZipOutcome::Refused ||
                 extracted.outcome == platform::ZipOutcome::Damaged ||
                 extracted.outcome == platform::ZipOutcome::Missing ||
                 (extracted.outcome == platform::ZipOutcome::Failed && IsDiskFull(extracted.systemError));
    switch (extracted.outcome) {
    case platform::ZipOutcome::Done:
        return;
    case platform::ZipOutcome::Refused:
        log.LogMessage(extracted.error);
        throw RinnovoError(extracted.error);
    case platform::ZipOutcome::Damaged:
        log.LogMessage("Il file compresso \"" + archive + "\" non è valido o è corrotto: " + extracted.error);
        throw RinnovoError("Il file compresso non è valido o è corrotto");
    case platform::ZipOutcome::Missing: {
        std::string message = "Il file \"" + extracted.missingEntry + "\" manca nell'archivio \"" +
                              archiveName + "\" preparato dal server";
        log.LogMessage(message);
        throw RinnovoError(message);
    }
    case platform::ZipOutcome::Failed:
        if (IsDiskFull(extracted.systemError) && extracted.files == 0) {
            log.LogMessage("Decompressione dati fallita: " + extracted.error);
            throw DiskFullError(extracted.error);
        }
        [[fallthrough]];
    case platform::ZipOutcome::Stopped:
        throw RinnovoError("Decompressione dati fallita: " + extracted.error);
    }
}

// Every file is in place by now: an archive left on the server changes nothing of that, and the
// next request removes it before it asks for a new one.
void RemoveServerArchive(const FetchContext& context, const std::string& archiveName) {
    try {
        context.ftp.DeleteFile(archiveName);
    } catch (const std::exception& error) {
        context.log.LogMessage("Impossibile eliminare l'archivio \"" + archiveName +
                               "\" dal server: " + error.what());
    }
}

// The request's lines, each with the size and time its listing gave: what a staged archive was
// packed from.
std::vector<std::string> AskedLines(const Schedule& schedule) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < schedule.entries.size(); ++i) {
        const ListingEntry& entry = *schedule.entries[i];
        lines.push_back(schedule.requestList[i] + "\t" + std::to_string(entry.Size) + "\t" +
                        std::to_string(std::llround(entry.TimeStamp * 86400000.0)));
    }
    return lines;
}

// Each file goes to its candidate's local path; with a staged path (the self-update's staging)
// the updater alone goes there. Without the program step the archive is fetched into the local
// folder and goes however the fetch ends.
void Fetch(const FetchContext& context, const std::string& remoteFolder, std::string localFolder,
           const std::string& progressBar, std::vector<ModuleRecord>* moduleProps,
           std::vector<std::string>& fetched, const ListingList& candidates, const std::string* stagedPath,
           const ProgramStep* programStep) {
    GlobalState& state = context.state;
    UpdateLog& log = context.log;
    FtpSession& ftp = context.ftp;
    fetched.clear();
    if (moduleProps)
        moduleProps->clear();
    if (localFolder.empty() || localFolder.back() != '/')
        localFolder += '/';

    if (!ftp.ChangeDirOnHost(remoteFolder))
        throw RinnovoError("Impossibile accedere alla cartella " + remoteFolder);
    std::string prefix = context.wizardState.Deploy.ServerRootPath + ftp.CurrentFolder();

    StopKept stop{state};
    // While the suite runs its files are open: whether one is held is asked once it has stopped.
    Schedule schedule = ScheduleCandidates(context, prefix, moduleProps, fetched, candidates, stagedPath,
                                           programStep ? InUseProbe::Later : InUseProbe::Now, stop);
    if (schedule.requestList.empty()) {
        context.view.SetProgressMax(progressBar, 1);
        context.view.SetProgress(progressBar, 1);
        return;
    }
    const std::string archiveName = context.wizardState.ProductCode + ".zip";
    std::optional<StagedArchive> staging;
    std::vector<std::string> asked;
    ArchiveIdentity staged;
    if (programStep) {
        staging.emplace(state.ProgramFolder, archiveName);
        asked = AskedLines(schedule);
        staged = staging->Matching(asked);
    }
    const std::string archive = staging ? staging->ArchivePath() : localFolder + archiveName;
    CheckFetchRoom(context, localFolder, staged.Known() ? staging->StagedBytes() : 0, schedule,
                   programStep != nullptr);
    for (const ListingEntry* entry : schedule.entries)
        EnsureTargetFolder(context, *entry);

    EnterArchiveFolder(ftp);
    // An earlier run's archive is taken up again when it is all there (it is tested and held to
    // the manifest as any archive is; the server's copy may be another by now: the notes come in
    // one of the same name), or, when only a part is, while the server still offers that one.
    const bool whole = staged.Known() && staging->StagedBytes() == static_cast<uint64_t>(staged.size);
    const bool goOn = whole || (staged.Known() && ReadArchiveIdentity(ftp, archiveName) == staged);
    ArchiveIdentity identity = staged;
    if (goOn) {
        log.LogMessage("L'archivio \"" + archiveName + "\" di un aggiornamento precedente non terminato " +
                       (whole ? "è già tutto qui: non si scarica di nuovo"
                              : "è ancora quello del server: si riprende da lì"));
    } else {
        if (staging)
            staging->Discard();
        RequestArchive(context, archiveName, schedule.requestList);
        identity = ReadArchiveIdentity(ftp, archiveName);
        if (staging)
            staging->Record(asked, identity);
    }

    // Part of an archive, or one that failed its test, would only take up the disk (a full one,
    // perhaps): outside the program step the local copy goes however the fetch ends. The program
    // step's stays for the next run unless it is of no use; once its files are in place it goes.
    struct ArchiveRemoved {
        const std::string& path;
        bool keep = false;
        ~ArchiveRemoved() {
            if (!keep)
                std::remove(path.c_str());
        }
    } removed{archive, staging.has_value()};
    if (state.DebugMode)
        log.LogMessage("DEBUG: Scaricamento del file \"" + archiveName + "\" nella cartella \"" +
                       platform::FolderOf(archive) + "\"");
    if (whole) {
        context.view.SetProgressMax(progressBar, 1);
        context.view.SetProgress(progressBar, 1);
    } else {
        DownloadArchive(context, archiveName, archive, identity, goOn, progressBar);
    }

    if (state.DebugMode)
        log.LogMessage("DEBUG: Sto per decomprimere \"" + archive + "\"");
    bool archiveBad = false;
    try {
        UnpackArchive(context, remoteFolder, archiveName, archive, schedule.targets, programStep, archiveBad);
    } catch (...) {
        if (staging && archiveBad)
            staging->Discard();
        throw;
    }
    if (staging)
        staging->Done();
    if (state.DebugMode)
        log.LogMessage("DEBUG: File decompresso. Lo elimino.");
    RemoveServerArchive(context, archiveName);
}

} // namespace

void FetchFiles(const FetchContext& context, const std::string& remoteFolder, std::string localFolder,
                const std::string& progressBar, std::vector<ModuleRecord>* moduleProps,
                std::vector<std::string>& fetched, const ListingList& candidates) {
    Fetch(context, remoteFolder, std::move(localFolder), progressBar, moduleProps, fetched, candidates,
          nullptr, nullptr);
}

void FetchProgramFiles(const FetchContext& context, const std::string& remoteFolder,
                       const std::string& localFolder, const std::string& progressBar,
                       std::vector<ModuleRecord>* moduleProps, std::vector<std::string>& fetched,
                       const ListingList& candidates, const std::function<void()>& beforeReplacing) {
    ProgramStep programStep{beforeReplacing};
    Fetch(context, remoteFolder, localFolder, progressBar, moduleProps, fetched, candidates, nullptr,
          &programStep);
}

bool FetchUpdaterToStaging(const FetchContext& context, const std::string& remoteFolder,
                           const ListingList& candidates, const std::string& stagedPath,
                           const std::string& progressBar) {
    std::vector<std::string> fetched;
    Fetch(context, remoteFolder, platform::FolderOf(stagedPath), progressBar, nullptr, fetched, candidates,
          &stagedPath, nullptr);
    return fetched.size() == 1;
}
