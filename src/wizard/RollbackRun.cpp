/*
 * Puts the newest kept release of the program files back over the current ones. Run first settles
 * the note an interrupted rollback may have left, then tests the kept files and tells the operator
 * the database levels, all before the suite is locked. Only then does it take the lock, stop the
 * services and replace files. Two flags, m_servicesOwed and m_lockOwed, hold what must still be
 * undone. Restore consumes them, so it can be called from Run's own end and from any other end of
 * the program.
 */
#include "wizard/RollbackRun.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "database/Levels.h"
#include "platform/FileIo.h"
#include "programs/LockedFiles.h"
#include "programs/PreviousRelease.h"
#include "programs/SuiteLock.h"
#include "wizard/ServicesOwed.h"

#include <chrono>
#include <exception>
#include <utility>

// Reads the levels for information only: a database that cannot be read does not prevent the
// rollback. With aliases "A,B", A at level 120 and B not answering, the text says that A stays at
// 120 and that B stays at the level it has.
std::string RollbackRun::DatabaseLevelsText() {
    const DatabaseContext& databases = m_context.databases;
    std::string text;
    for (const std::string& alias : SplitCommaText(databases.state.ConfiguredAliases)) {
        if (alias.empty())
            continue;
        int32_t level = 0, gap = 0;
        bool read = false;
        try {
            read = ReadDbLevel(databases, m_context.fetch.clock, alias, level, gap);
        } catch (const std::exception& error) {
            // The error goes to the log and read stays false, which selects the "non è
            // raggiungibile" wording below.
            databases.log.LogMessage("Livello del database \"" + alias + "\" non leggibile: " + error.what());
        }
        // The same dbVelmar serves every alias, so it is closed after each one, also after a read
        // that failed.
        databases.dbVelmar.Close();
        text += "\r\nIl database \"" + alias + "\" " +
                (read ? "resta al livello " + std::to_string(level) + "."
                      : "non è raggiungibile ora: resta al livello che ha.");
    }
    // With no alias configured the result is empty, and Run then shows no message at all.
    if (text.empty())
        return {};
    return "I database non vengono toccati: i livelli vanno solo avanti." + text +
           "\r\nI programmi ripristinati devono poter lavorare con questi livelli (lo dicono le note della "
           "versione).";
}

void RollbackRun::Run() {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ViewPort& view = fetch.view;
    UpdateLog& log = fetch.log;
    // Set before anything can raise, so that the record of a refused rollback is marked as one
    // too.
    state.Record.Rollback = true;
    state.RunStopped = false;
    view.ShowPage(WizardPage::nbpElaborazione);
    view.SetLabel("lbOp", "Ripristino della versione precedente dei programmi...");

    // A rollback cut short once every file was back left the suite locked: it ends here (the
    // start-up started again the services it had stopped). Only the lock it took is its to
    // remove: one another run took since (an update that failed half way) stays.
    std::string rolledBack;
    RollbackNote note = ReadRollbackNote(state.ProgramFolder, rolledBack);
    std::string unlockProblem;
    if (note == RollbackNote::LockOwed || note == RollbackNote::LockGone) {
        // A failed unlock raises before the note is marked finished, so the next rollback finds
        // the note again and can retry. With LockGone there is nothing to unlock and only the note
        // is closed.
        if (note == RollbackNote::LockOwed && !UnlockSuite(state, log, unlockProblem))
            throw RinnovoError(unlockProblem);
        MarkRollbackFinished(state.ProgramFolder);
        state.Record.RollbackEnded = true;
        view.ShowPage(WizardPage::nbpRisultati);
        view.ShowMessage("La versione precedente dei programmi \"" + rolledBack +
                         "\" era già stata ripristinata da un ripristino interrotto prima della fine.");
        return;
    }
    const bool lockTakenSince = note == RollbackNote::Stale;
    if (lockTakenSince) {
        log.LogMessage(
            "Il ripristino interrotto della versione \"" + rolledBack +
            "\" non ha più il blocco di Velmar: lo ha preso un'esecuzione successiva non terminata.");
        // Only the note of the old rollback is closed here. The lock belongs to the later run, and
        // the method goes on to a new rollback of its own.
        MarkRollbackFinished(state.ProgramFolder);
    }
    std::vector<KeptRelease> releases = ReadKeptReleases(state.ProgramFolder);
    if (releases.empty())
        throw RinnovoError("Nessuna versione precedente dei programmi è conservata in \"" +
                           state.ProgramFolder + kPreviousReleaseFolder +
                           "\": non c'è nulla da ripristinare." +
                           (lockTakenSince ? " Velmar resta bloccato dall'aggiornamento che non è terminato: "
                                             "ripetere l'aggiornamento fino a quando non sarà completo."
                                           : ""));
    const KeptRelease& release = releases.front();
    // Every kept file is tested before the lock is taken or a service stopped, so a refusal at the
    // last file still leaves the machine as it was.
    for (const KeptFile& file : release.files) {
        view.Pump();
        std::string problem = KeptFileProblem(state.ProgramFolder, release, file);
        if (!problem.empty())
            throw RinnovoError("La versione precedente \"" + release.name +
                               "\" non può essere ripristinata: " + problem +
                               ". Nessun file è stato toccato.");
    }
    log.LogMessage("Ripristino della versione precedente \"" + release.name + "\" (" +
                   std::to_string(release.files.size()) + " file)");
    std::string levels = DatabaseLevelsText();
    if (!levels.empty())
        view.ShowMessage(levels);
    // A stop asked for up to here returns before anything was locked or stopped, so Restore has
    // nothing to do.
    if (state.SetOff())
        return;

    // A lock that stood before is an earlier run's that did not end (programs and databases may
    // not match): a rollback that touches no file leaves it as it found it.
    const bool lockedBefore = platform::EntryExists(SuiteLockFile(state));
    const SuiteLockMark lock = LockSuiteMarked(state, log);
    // lockedBefore had to be read ahead of LockSuiteMarked: once this run has its own lock, the
    // presence of the file no longer tells whether an earlier one stood there.
    m_lockOwed = !lockedBefore;
    UnderWayFlag underWay{m_underWay};
    StopServicesOwingTheirStart(m_context.services, m_servicesOwed);

    // A failure is kept here and raised again at the end, so that the services are started and the
    // results page is shown first.
    std::exception_ptr failure;
    try {
        if (!state.SetOff())
            CheckLockedFiles(view, log, state.ProgramFolder, state.DebugMode);
        // Asked again because the stop may have come during the locked-files check. This is the
        // last time Run looks at it: once files are being replaced, the work goes on to the end or
        // to an error.
        if (!state.SetOff()) {
            // From here on the files may change: the suite stays locked unless all are back.
            m_lockOwed = false;
            PutBackKeptRelease(state.ProgramFolder, release, state.Record.FilesPutBack);
            ConcludeRollback(state.ProgramFolder, release,
                             std::chrono::system_clock::to_time_t(fetch.clock.Now()), lock);
            state.Record.RollbackEnded = true;
            log.LogMessage(std::to_string(state.Record.FilesPutBack.size()) +
                           " programmi ripristinati dalla versione precedente \"" + release.name + "\".");
            if (!UnlockSuite(state, log, unlockProblem))
                throw RinnovoError(unlockProblem);
        }
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the note is marked finished: a run cut short in between still leaves a note for
    // the next rollback to settle.
    Restore();
    if (state.Record.RollbackEnded)
        MarkRollbackFinished(state.ProgramFolder);
    view.ShowPage(WizardPage::nbpRisultati);
    if (failure)
        std::rethrow_exception(failure);
    if (state.Record.RollbackEnded)
        view.ShowMessage("Ripristinata la versione precedente dei programmi \"" + release.name +
                         "\". Il prossimo aggiornamento installerà di nuovo la versione del server.");
}

// Each flag is cleared before its work starts, so a second call does not repeat it. Once files may
// have changed m_lockOwed is already false, and only the services are started again.
void RollbackRun::Restore() {
    if (std::exchange(m_servicesOwed, false))
        RestartServices(m_context.services);
    std::string problem;
    // A failed unlock is logged and not raised, so it cannot take the place of the failure Run is
    // about to raise.
    if (std::exchange(m_lockOwed, false) && !UnlockSuite(m_context.fetch.state, m_context.fetch.log, problem))
        m_context.fetch.log.LogMessage(problem);
}
