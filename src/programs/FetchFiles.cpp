#include "programs/FetchFiles.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"
#include "platform/PageLoader.h"
#include "platform/ZipArchive.h"
#include "programs/DownloadDecision.h"
#include "programs/ListingEntry.h"
#include "server/FtpSession.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

std::string ModuleText(const ListingEntry& entry, const RegionalFormats& formats) {
    return JoinCommaText({"APPM_ID=" + std::to_string(entry.Id), "APPM_MODULE_NAME=" + entry.FileName,
                          "APPM_MODULE_TIMESTAMP=" + ListingTimeText(entry.TimeStamp, formats),
                          "APPM_MODULE_SIZE=" + std::to_string(entry.Size)});
}

// Creates the candidate's folder when missing: one level, its parent must exist.
void EnsureTargetFolder(const FetchContext& context, const ListingEntry& entry) {
    std::string folder = entry.Folder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (platform::FolderExists(folder))
        return;
    if (!platform::CreateFolder(folder, 0755)) {
        context.log.LogMessage("La directory \"" + folder + "\" non può essere creata. Il file \"" +
                               entry.FileName + "\" non verrà aggiornato.");
        throw RinnovoError("Impossibile creare la cartella " + folder);
    }
    if (context.state.DebugMode)
        context.log.LogMessage("DEBUG: Creata la directory \"" + folder + "\"");
}

void SaveRequestList(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += platform::Utf8ToCp1252(line) + "\r\n";
    std::string error;
    if (!platform::WriteFileAtomically(path, bytes, 0644, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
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
    // A page that could not be loaded at all still ends the request; what it leaves missing on
    // the server shows in the transfer that follows, and the reason is in the log.
    if (outcome != platform::PageOutcome::Loaded)
        context.log.LogMessage("Richiesta al sito non riuscita: " + page.Error());
    else if (debug)
        context.view.SetStatusPanel(1, "OK: " + address);
    return true;
}

void FetchFiles(const FetchContext& context, const std::string& remoteFolder, std::string localFolder,
                const std::string& progressBar, std::vector<ModuleRecord>* moduleProps,
                std::vector<std::string>& fetched, const NameValueList& candidates) {
    GlobalState& state = context.state;
    WizardState& wizardState = context.wizardState;
    ViewPort& view = context.view;
    UpdateLog& log = context.log;
    FtpSession& ftp = context.ftp;
    fetched.clear();
    if (moduleProps)
        moduleProps->clear();
    if (localFolder.empty() || localFolder.back() != '/')
        localFolder += '/';

    if (!ftp.ChangeDirOnHost(remoteFolder))
        throw RinnovoError("Impossibile accedere alla cartella " + remoteFolder);
    std::string prefix = wizardState.Deploy.ServerRootPath + ftp.CurrentFolder();

    std::vector<std::string> requestList;
    ScheduledFiles scheduled;
    // Local copies whose name differs from the server's only in case: the archive brings the
    // server's name, which then replaces the local copy instead of standing beside it.
    std::vector<std::pair<std::string, std::string>> renames;
    for (size_t i = 0; i < candidates.Count(); ++i) {
        view.Pump();
        if (state.AbortRequested || state.ConnectionFailed)
            break;
        ListingEntry entry;
        DecodeListingEntry(candidates.ValueAt(i), entry, context.formats, log);
        if (moduleProps)
            moduleProps->push_back({entry.Id, ModuleText(entry, context.formats)});
        DownloadDecision decision;
        try {
            decision = DecideDownload(entry, scheduled, state, context.formats, log);
        } catch (const std::exception& error) {
            std::string message = "Il file \"" + entry.FileName + "\" non può essere aggiornato in \"" +
                                  LocalPathFor(entry) + "\" per l'errore: \"" + error.what() + "\"";
            log.LogMessage(message);
            throw RinnovoError(message);
        }
        if (!decision.Download)
            continue;
        requestList.push_back(prefix + "/" + entry.FileName);
        EnsureTargetFolder(context, entry);
        scheduled.Add(decision.LocalPath);
        fetched.push_back(decision.LocalPath);
        std::string extracted = localFolder + entry.FileName;
        if (decision.LocalPath != extracted && platform::FolderOf(decision.LocalPath) + "/" == localFolder)
            renames.emplace_back(extracted, decision.LocalPath);
        if (state.DebugMode)
            log.LogMessage("DEBUG: Scaricamento del file \"" + entry.FileName + "\"");
    }

    if (requestList.empty()) {
        view.SetProgressMax(progressBar, 1);
        view.SetProgress(progressBar, 1);
        return;
    }
    if (!ftp.ChangeDirOnHost("/_zip"))
        throw RinnovoError("Impossibile accedere alla cartella \"_zip\"");
    const std::string& productCode = wizardState.ProductCode;
    SaveRequestList(state.ProgramFolder + productCode + ".lst", requestList);
    ftp.StoreFile(state.ProgramFolder + productCode + ".lst", productCode + ".txt");

    std::string address = PackingPageAddress(wizardState, context.clock.TickMs());
    if (!RequestPage(context, address, 120000))
        throw RinnovoError("Timeout in richiesta creazione aggiornamento al sito\r\n" + address);
    if (!state.DebugMode)
        ftp.DeleteFile(productCode + ".txt");

    std::string archiveName = productCode + ".zip";
    std::string archive = localFolder + archiveName;
    if (state.DebugMode)
        log.LogMessage("DEBUG: Scaricamento del file \"" + archiveName + "\" nella cartella \"" +
                       localFolder + "\"");
    wizardState.TransferProgressBar = progressBar;
    try {
        int64_t size = ftp.FileSize(archiveName);
        wizardState.RemoteFileSize = size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
    } catch (const std::exception&) {
        wizardState.RemoteFileSize = -1;
    }
    try {
        ftp.RetrieveFile(archiveName, archive);
    } catch (...) {
        wizardState.TransferProgressBar.clear();
        wizardState.RemoteFileSize = -1;
        throw;
    }
    wizardState.TransferProgressBar.clear();
    wizardState.RemoteFileSize = -1;

    if (state.DebugMode)
        log.LogMessage("DEBUG: Sto per decomprimere \"" + archive + "\"");
    {
        UnpackingShown shown(view);
        platform::ZipHooks hooks;
        hooks.progress = [&view](uint64_t done, uint64_t total) {
            view.SetProgressMax("pbZip", 100);
            view.SetProgress("pbZip", total == 0 ? 100 : static_cast<int>(done * 100 / total));
        };
        hooks.pump = [&view] {
            view.Pump();
            return true;
        };
        platform::ZipResult tested = platform::TestZipArchive(archive, hooks);
        if (!tested.Done())
            throw RinnovoError("Il file compresso non è valido o è corrotto");
        if (tested.files > 0) {
            platform::ZipResult extracted = platform::ExtractZipFlat(archive, localFolder, hooks);
            if (!extracted.Done())
                throw RinnovoError("Decompressione dati fallita: " + extracted.error);
        }
    }
    for (const auto& [extracted, local] : renames)
        if (platform::FileExists(extracted) && std::rename(extracted.c_str(), local.c_str()) != 0)
            throw RinnovoError("Impossibile sostituire \"" + local +
                               "\": " + platform::SystemErrorText(errno));
    if (state.DebugMode)
        log.LogMessage("DEBUG: File decompresso. Lo elimino.");
    std::remove(archive.c_str());
    ftp.DeleteFile(archiveName);
}
