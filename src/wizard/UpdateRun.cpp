#include "wizard/UpdateRun.h"

#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "programs/LockedFiles.h"
#include "programs/SuiteLock.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "wizard/HandlerBoundary.h"

#include <exception>

namespace {

const char kProgramsFolder[] = "/Updates/Velmar";

bool SetOff(const GlobalState& state) {
    return state.AbortRequested || state.ConnectionFailed;
}

} // namespace

void UpdateRun::btnAggOpzionaliNextClick() {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ViewPort& view = fetch.view;
    view.SetProgress("pbarSQLfiles", 0);
    NameValueList& candidates = fetch.wizardState.RemoteProgramFiles;
    if (!view.IsChecked("cbTabComuni"))
        candidates.SetValue("TABCOMUNI.TRZ", "");
    if (!view.IsChecked("cbSYTC"))
        candidates.SetValue("INDICT.TRZ", "");
    view.ShowPage(WizardPage::nbpElaborazione);
    LockSuite(state, fetch.log);
    StopServices(m_context.services);

    std::exception_ptr failure;
    try {
        RunUpdate();
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A run that failed leaves the suite locked, so that nobody works with half-updated files.
    m_failed = static_cast<bool>(failure);
    if (failure) {
        state.Record.Error = ErrorText(failure);
        view.ShowError(
            "Errore:\r\n" + state.Record.Error + "\r\n" +
            "Riavviare l'aggiornamento fino a quando non sarà completo. Fino ad allora Velmar verrà "
            "bloccato per evitare malfunzionamenti");
    } else {
        state.Record.UpdateRunEnded = true;
        UnlockSuite(state, fetch.log);
    }
    // Only a run that went through as a whole moves the machine's last installed release on.
    if (!failure && !SetOff(state))
        RecordVerifiedRelease(fetch.wizardState, m_context.registry);
    RestartServices(m_context.services);
    view.ShowPage(WizardPage::nbpRisultati);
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
        CheckLockedFiles(view, log, state.ProgramFolder, state.DebugMode);
        UpdateProgramsWithRetry();
        if (!SetOff(state)) {
            view.SetLabel("lbOp", "Avvio dell'aggiornamento dei database...");
            UpdateDatabases(m_context.databases);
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
        } catch (const std::exception&) {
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
            if (fetch.state.AbortRequested)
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
    const NameValueList& candidates = fetch.wizardState.RemoteProgramFiles;
    std::vector<ModuleRecord> modules;
    std::vector<std::string> fetched;
    if (state.DebugMode)
        log.LogMessage("DEBUG: " + std::to_string(candidates.Count()) + " files da controllare...");
    if (candidates.Count() > 0) {
        FetchFiles(fetch, kProgramsFolder, state.ProgramFolder, "pbarProgrammi", &modules, fetched,
                   candidates);
        std::vector<std::string>& replaced = state.Record.FilesReplaced;
        replaced.insert(replaced.end(), fetched.begin(), fetched.end());
        if (SetOff(state))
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
            for (const ModuleRecord& record : modules)
                lines.push_back(record.Text);
            SaveTextFile(state.ProgramFolder + "slAllFilesProps.txt", lines);
        }
        StoreModules(m_context.modules, modules, state.ProgramFolder, "pbarProgrammi");
    }
    return true;
}
