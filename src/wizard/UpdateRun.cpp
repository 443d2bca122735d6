#include "wizard/UpdateRun.h"

#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "programs/DownloadDecision.h"
#include "programs/LockedFiles.h"
#include "programs/PreviousRelease.h"
#include "programs/SuiteLock.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "server/ServerLayout.h"
#include "wizard/HandlerBoundary.h"
#include "wizard/ServicesOwed.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

const char kStoppedByOperator[] = "Aggiornamento interrotto dall'operatore prima del termine.";
const char kKeptLocked[] = "Riavviare l'aggiornamento fino a quando non sarà completo. Fino ad allora Velmar "
                           "verrà bloccato per evitare malfunzionamenti";

// The release the program files in place belong to, under which the program step keeps the
// ones it replaces: the one a rollback put back, else the verified release this machine
// installed last, else this run's. A run that follows one cut short (the suite still locked)
// goes on with that run's folder, which holds the files it replaced.
std::string ReleaseInPlace(const GlobalState& state, const Registry& registry, bool earlierRunUnfinished,
                           std::chrono::system_clock::time_point runStart) {
    std::string rolledBack = RolledBackRelease(state.ProgramFolder);
    if (!rolledBack.empty())
        return rolledBack;
    int32_t dbLevel = 0, notesLevel = 0;
    int64_t madeAt = 0;
    if (LastInstalledRelease(registry, dbLevel, notesLevel, madeAt))
        return VerifiedReleaseName(dbLevel, notesLevel, madeAt);
    if (earlierRunUnfinished) {
        std::vector<KeptRelease> kept = ReadKeptReleases(state.ProgramFolder);
        if (!kept.empty() && IsRunReleaseName(kept.front().name))
            return kept.front().name;
    }
    return RunReleaseName(std::chrono::system_clock::to_time_t(runStart));
}

// The suite could not be stopped for the renames (its lock, its services), or the operator said
// no at the locked-files check: the run ends there, and the program step is not offered again.
class SuiteNotStopped : public RinnovoError {
public:
    using RinnovoError::RinnovoError;
};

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
    m_lockTaken = m_servicesStopped = m_suiteStopped = m_replacing = false;
    m_earlierRunUnfinished = platform::FileExists(SuiteLockFile(state));
    // A rollback cut short once its files were back leaves nothing for this run to finish but
    // its own note.
    MarkRollbackFinished(state.ProgramFolder);
    m_keptRelease.clear();
    UnderWayFlag underWay{m_underWay};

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
    return m_replacing || !record.FilesReplaced.empty() || m_modulesStored ||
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
        // Only a run that went through as a whole moves the machine's last installed release on.
        RecordVerifiedRelease(fetch.wizardState, m_context.registry);
        // The server's release is in place again, whatever a rollback had put back.
        ForgetRollback(state.ProgramFolder);
        Unlock();
        return;
    }
    // Stopped, or the connection lost, before anything changed; or failed before the suite was
    // stopped: the installation is as it was, and a lock this run took goes. One an earlier run
    // left stays: the programs and databases of that run may still not match.
    if (!ChangedAnything() && !m_earlierRunUnfinished && (!failure || !m_lockTaken)) {
        if (failure) {
            m_failed = true;
            state.Record.Error = ErrorText(failure);
            view.ShowError("Errore:\r\n" + state.Record.Error);
        }
        if (m_lockTaken)
            Unlock();
        return;
    }
    // Programs and databases may not match: the suite stays locked until a run completes.
    m_failed = true;
    std::string reason;
    if (state.RunStopped)
        reason = kStoppedByOperator;
    else if (failure)
        reason = ErrorText(failure);
    else
        reason =
            "Collegamento al server degli aggiornamenti interrotto prima del termine dell'aggiornamento.";
    state.Record.Error = reason;
    view.ShowError((state.RunStopped ? reason : "Errore:\r\n" + reason) + "\r\n" + kKeptLocked);
}

// A lock that stays keeps the suite from starting: the run has not ended well until it is gone.
void UpdateRun::Unlock() {
    const FetchContext& fetch = m_context.fetch;
    std::string error;
    if (UnlockSuite(fetch.state, fetch.log, error))
        return;
    m_failed = true;
    fetch.state.Record.Error = error;
    fetch.view.ShowError("Errore:\r\n" + error);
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
    // The run fetches from the folder it is in: another one than asked for is no update folder.
    if (!ftp.ChangeFolderStrict(kServerUpdateFolder))
        throw RinnovoError(std::string("Impossibile trovare la directory \"") + kServerUpdateFolder +
                           "\" sul server");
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
        // Each step begins only when the operator has not stopped the run meanwhile. The program
        // files are fetched while the suite runs; it stops before the first is replaced, or here
        // when none is.
        if (!state.SetOff())
            UpdateProgramsWithRetry();
        if (!state.SetOff())
            StopTheSuite({});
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
            log.LogMessage("Disconnessione dal server non riuscita: " + std::string(error.what()));
        }
    }
    view.AddResultLine("Fine dell'aggiornamento ");
    view.ShowPage(WizardPage::nbpRisultati);
    if (failure)
        std::rethrow_exception(failure);
}

void UpdateRun::StopTheSuite(const std::vector<std::string>& replacing) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    // A run stopped while its files were fetched leaves the suite as it found it.
    if (!m_suiteStopped && state.SetOff())
        throw RinnovoError(kStoppedByOperator);
    // Each part once, also when an attempt of the program step is made again.
    try {
        if (!m_lockTaken) {
            LockSuite(state, fetch.log);
            m_lockTaken = true;
        }
        if (!m_servicesStopped) {
            // From the first stop on, every way out starts again what was stopped.
            StopServicesOwingTheirStart(m_context.services, m_servicesOwed);
            m_servicesStopped = true;
        }
        if (!m_suiteStopped) {
            if (state.SetOff())
                throw RinnovoError(kStoppedByOperator);
            CheckLockedFiles(fetch.view, fetch.log, state.ProgramFolder, state.DebugMode);
            m_suiteStopped = true;
        }
    } catch (const ProcessEnded&) {
        throw;
    } catch (const std::exception& error) {
        throw SuiteNotStopped(error.what());
    }
    // Asked on every attempt: the operator may have closed the program meanwhile.
    CheckNotHeld(fetch.wizardState.RemoteProgramFiles, replacing, state, fetch.log);
}

void UpdateRun::UpdateProgramsWithRetry() {
    const FetchContext& fetch = m_context.fetch;
    for (;;) {
        try {
            // A stop shows in SetOff, which every later step of the run checks first.
            static_cast<void>(UpdatePrograms());
            return;
        } catch (const ProcessEnded&) {
            throw;
        } catch (const SuiteNotStopped&) {
            if (fetch.state.AbortRequested || fetch.state.RunStopped)
                return;
            throw;
        } catch (...) {
            // "Interrompi" ends the command under way with an error: the operator stopped the
            // step, nothing failed.
            if (fetch.state.AbortRequested || fetch.state.RunStopped) {
                if (fetch.state.DebugMode)
                    fetch.log.LogMessage("DEBUG: aggiornamento dei programmi interrotto: " +
                                         ErrorText(std::current_exception()));
                return;
            }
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
        if (m_keptRelease.empty())
            m_keptRelease =
                ReleaseInPlace(state, m_context.registry, m_earlierRunUnfinished, fetch.clock.Now());
        struct KeptUnder {
            WizardState& wizardState;
            ~KeptUnder() { wizardState.KeptReleaseName.clear(); }
        } keptUnder{fetch.wizardState};
        fetch.wizardState.KeptReleaseName = m_keptRelease;
        FetchProgramFiles(fetch, kServerUpdateFolder, state.ProgramFolder, "pbarProgrammi", &modules, fetched,
                          candidates, [this, &fetched] {
                              StopTheSuite(fetched);
                              // From the first rename on the programs may be new.
                              m_replacing = true;
                          });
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
        StopTheSuite({});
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
