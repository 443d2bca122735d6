#include "wizard/UpdateRun.h"

#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "programs/LockedFiles.h"
#include "programs/SuiteLock.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "wizard/HandlerBoundary.h"

#include <algorithm>
#include <exception>

namespace {

const char kProgramsFolder[] = "/Updates/Velmar";

const char kKeptLocked[] = "Riavviare l'aggiornamento fino a quando non sarà completo. Fino ad allora Velmar "
                           "verrà bloccato per evitare malfunzionamenti";

} // namespace

void UpdateRun::btnAggOpzionaliNextClick() {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ViewPort& view = fetch.view;
    view.SetProgress("pbarSQLfiles", 0);
    ListingList& candidates = fetch.wizardState.RemoteProgramFiles;
    if (!view.IsChecked("cbTabComuni"))
        candidates.Remove("TABCOMUNI.TRZ");
    if (!view.IsChecked("cbSYTC"))
        candidates.Remove("INDICT.TRZ");
    view.ShowPage(WizardPage::nbpElaborazione);
    state.RunStopped = false;
    m_failed = m_modulesStored = m_databasesDone = false;
    LockSuite(state, fetch.log);
    struct UnderWay {
        bool& flag;
        explicit UnderWay(bool& f) : flag(f) { flag = true; }
        ~UnderWay() { flag = false; }
    } underWay{m_underWay};
    // From the first stop on, every way out starts again what was stopped. The step's own errors
    // come before anything is stopped.
    m_servicesOwed = true;
    try {
        StopServices(m_context.services);
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        m_servicesOwed = false;
        throw;
    }

    std::exception_ptr failure;
    try {
        if (!state.SetOff())
            RunUpdate();
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    Conclude(failure);
    RestoreServices();
    view.ShowPage(WizardPage::nbpRisultati);
}

bool UpdateRun::ChangedAnything() const {
    const RunRecord& record = m_context.fetch.state.Record;
    return !record.FilesReplaced.empty() || m_modulesStored ||
           std::any_of(record.Databases.begin(), record.Databases.end(),
                       [](const RunRecord::DatabaseLevels& levels) { return levels.to != levels.from; });
}

void UpdateRun::Conclude(const std::exception_ptr& failure) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ViewPort& view = fetch.view;
    const bool complete = !failure && m_databasesDone && !state.SetOff();
    if (complete) {
        state.Record.UpdateRunEnded = true;
        UnlockSuite(state, fetch.log);
        // Only a run that went through as a whole moves the machine's last installed release on.
        RecordVerifiedRelease(fetch.wizardState, m_context.registry);
        return;
    }
    // Stopped, or the connection lost, before anything changed: the installation is as it was.
    if (!ChangedAnything() && (state.RunStopped || !failure)) {
        UnlockSuite(state, fetch.log);
        return;
    }
    // Programs and databases may not match: the suite stays locked until a run completes.
    m_failed = true;
    std::string reason;
    if (state.RunStopped)
        reason = "Aggiornamento interrotto dall'operatore prima del termine.";
    else if (failure)
        reason = ErrorText(failure);
    else
        reason =
            "Collegamento al server degli aggiornamenti interrotto prima del termine dell'aggiornamento.";
    state.Record.Error = reason;
    view.ShowError((state.RunStopped ? reason : "Errore:\r\n" + reason) + "\r\n" + kKeptLocked);
}

void UpdateRun::RestoreServices() {
    if (!std::exchange(m_servicesOwed, false))
        return;
    RestartServices(m_context.services);
}

void UpdateRun::ReconnectToServer() {
    FtpSession& ftp = m_context.fetch.ftp;
    ftp.DoDisconnect();
    ftp.Reconnect();
    ftp.ChangeFolderStrict(kProgramsFolder);
}

void UpdateRun::RunUpdate() {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ViewPort& view = fetch.view;
    UpdateLog& log = fetch.log;
    view.ShowPage(WizardPage::nbpElaborazione);
    ReconnectToServer();

    // However the program and database steps end, the run disconnects and ends on the results
    // page; the error, if any, goes on to the caller afterwards.
    std::exception_ptr failure;
    try {
        view.SetLabel("lbOp", "Aggiornamento dei programmi...");
        // Each step begins only when the operator has not stopped the run meanwhile.
        if (!state.SetOff())
            CheckLockedFiles(view, log, state.ProgramFolder, state.DebugMode);
        if (!state.SetOff())
            UpdateProgramsWithRetry();
        if (!state.SetOff()) {
            view.SetLabel("lbOp", "Avvio dell'aggiornamento dei database...");
            m_databasesDone = UpdateDatabases(m_context.databases);
        }
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (state.DebugMode)
        log.LogMessage("DEBUG: Disconnessione dal server");
    view.SetLabel("lbOp", "Disconnessione dal server...");
    if (!state.AbortRequested && fetch.ftp.IsConnected()) {
        try {
            if (state.DebugMode)
                log.LogMessage("DEBUG:  DoDisconnect ENTER");
            fetch.ftp.DoDisconnect();
            if (state.DebugMode)
                log.LogMessage("DEBUG:  DoDisconnect DONE");
        } catch (const std::exception& error) {
            // The run has no more use for the server: a connection that does not close cleanly
            // changes nothing of what it did.
            if (state.DebugMode)
                log.LogMessage(std::string("DEBUG: ") + error.what());
        }
    }
    view.AddResultLine("Fine dell'aggiornamento ");
    view.ShowPage(WizardPage::nbpRisultati);
    if (failure)
        std::rethrow_exception(failure);
}

void UpdateRun::UpdateProgramsWithRetry() {
    const FetchContext& fetch = m_context.fetch;
    for (;;) {
        try {
            UpdatePrograms();
            return;
        } catch (const ProcessEnded&) {
            throw;
        } catch (...) {
            // "Interrompi" ends the command under way with an error: the operator stopped the
            // step, nothing failed.
            if (fetch.state.AbortRequested || fetch.state.RunStopped)
                return;
            std::string question =
                "Errore: \"" + ErrorText(std::current_exception()) + "\r\n" +
                "Riprovo? (Consiglio: scollegati da Windows, rientra e avvia nuovamente Rinnovo)";
            if (!fetch.view.Ask(Question::ProgramStepRetry, QuestionStyle::Error, question))
                throw;
            fetch.log.LogMessage("Nuovo tentativo di verifica accesso ai file");
        }
    }
}

bool UpdateRun::UpdatePrograms() {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    UpdateLog& log = fetch.log;
    const ListingList& candidates = fetch.wizardState.RemoteProgramFiles;
    std::vector<ModuleRecord> modules;
    std::vector<std::string> fetched;
    if (state.DebugMode)
        log.LogMessage("DEBUG: " + std::to_string(candidates.Count()) + " files da controllare...");
    if (candidates.Count() > 0) {
        FetchFiles(fetch, kProgramsFolder, state.ProgramFolder, "pbarProgrammi", &modules, fetched,
                   candidates);
        std::vector<std::string>& replaced = state.Record.FilesReplaced;
        replaced.insert(replaced.end(), fetched.begin(), fetched.end());
        if (state.SetOff())
            return false;
        if (!fetched.empty())
            log.LogMessage(std::to_string(fetched.size()) + " programmi aggiornati con successo.");
        else if (state.DebugMode)
            log.LogMessage("DEBUG: Nessun programma aggiornato");
    }
    if (state.UseVezEvovaza) {
        fetch.view.SetLabel("lbOp", "Aggiornamento di Vez Evovaza...");
        if (state.DebugMode) {
            std::vector<std::string> lines;
            lines.reserve(modules.size());
            for (const ModuleRecord& record : modules)
                lines.push_back(record.Text);
            SaveTextFile(state.ProgramFolder + "slAllFilesProps.txt", lines);
        }
        m_modulesStored = true;
        StoreModules(m_context.modules, modules, state.ProgramFolder, "pbarProgrammi");
    }
    return true;
}
