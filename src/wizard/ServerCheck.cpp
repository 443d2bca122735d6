/*
 * Carries the wizard from the first contact with the server to the page with the update notes.
 * BtnDownloadClick and DirectStart are the two ways in. Both ask for the backup confirmation,
 * verify the release, download and decode the program catalogue and end in StartWebUpdate, which
 * reads the release levels, prepares the list of databases and collects the notes. Only the
 * button's path looks at the busy marker and lets the updater replace itself. The steps share one
 * FTP session, and its current folder matters: several of them change it before they read.
 */
#include "wizard/ServerCheck.h"

#include "common/CommaText.h"
#include "common/ExitCodes.h"
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFields.h"
#include "common/TextFiles.h"
#include "database/Readiness.h"
#include "database/UpdateNotes.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseRollout.h"
#include "server/ReleaseVerification.h"
#include "wizard/SelfUpdate.h"
#include "wizard/ServerFiles.h"

#include <algorithm>

namespace {

const char kUpdateFolder[] = "/Updates/Velmar";

} // namespace

ServerCheck::ServerCheck(Context context) : m_context(std::move(context)) {}

// Called by both ways in before the catalogue is downloaded, so that a release that fails the
// check, or is held back, has none of its program files fetched. An empty hold text means the run
// may go on.
void ServerCheck::VerifyServerRelease() {
    VerifyRelease({m_context.state, m_context.wizardState, m_context.log, m_context.ftp, m_context.registry,
                   m_context.clock});
    // A release this installation's stage has not reached yet is not taken: nothing of it is
    // fetched (the updater neither), nothing changes, and the run ends as one with nothing to do.
    std::string held = RolloutHold(m_context.wizardState, m_context.state.IgnoreRollout);
    if (held.empty())
        return;
    m_context.log.LogMessage(held);
    m_context.ftp.DoDisconnect();
    m_context.view.ShowMessage(held);
    // Ends the run with the exit code of a normal end, since a held release is not a failure. The
    // callers would go on to the download if control came back to them.
    m_context.view.EndProcess(kExitDone);
}

// Needs the catalogue DownloadCatalog has filled. Its result, RemoteProgramFiles, is the list
// UpdateSelf searches for the updater, so it has to run before the self-update.
bool ServerCheck::DecodeProgramFolder() {
    RemoteDirectoryContext listing{m_context.state, m_context.view,  m_context.log,
                                   m_context.ftp,   m_context.clock, m_context.formats};
    return DecodeRemoteDirectory(listing, m_context.wizardState.ProgramCatalog, m_context.masks,
                                 m_context.wizardState.RemoteProgramFiles);
}

bool ServerCheck::CollectNotes() {
    DatabaseContext database{m_context.state,
                             m_context.wizardState,
                             m_context.view,
                             m_context.log,
                             m_context.dbVelmar,
                             m_context.formats,
                             AliasFolders{m_context.state.ProgramFolder}};
    FetchContext fetch{m_context.state, m_context.wizardState, m_context.view,  m_context.log,
                       m_context.ftp,   m_context.page,        m_context.clock, m_context.formats};
    NotesContext notes{database, fetch, m_context.masks};
    // The readiness pass is handed over as a function, so CollectUpdateNotes decides when it runs.
    // It works on the same database context as the notes.
    return CollectUpdateNotes(notes,
                              [&](const NotesContext&) { return RunReadinessPass(database, m_context.udp); });
}

void ServerCheck::BtnDownloadClick() {
    ViewPort& view = m_context.view;
    view.ShowPage(WizardPage::nbpNolvoUpdate);
    std::string busyText;
    // Asked before anything else is read from the server: while the site is marked busy the run
    // ends here, with the marker's text as the reason.
    if (CheckServerBusy(busyText))
        throw RinnovoError("Non è possibile proseguire:\r\n" + busyText);
    m_context.ftp.DoConnectFTP();
    if (!m_context.ftp.ChangeDirOnHost(kUpdateFolder))
        throw RinnovoError("Impossibile accedere alla cartella degli aggiornamenti");
    VerifyServerRelease();
    if (!DownloadCatalog())
        throw RinnovoError("Impossibile scaricare la directory di aggiornamento");
    if (!DecodeProgramFolder())
        throw RinnovoError("Impossibile decodificare il file della directory di aggiornamento");
    // With "FTPDIRECT" as second parameter UpdateSelf is not called at all. RestartUpdater passes
    // that word to the updater it starts, which keeps a fresh updater from replacing itself again.
    if (m_context.secondParameter != "FTPDIRECT" && m_context.selfUpdate.UpdateSelf())
        RestartUpdater();
    // Comes after the self-update, so a run that hands over to a new updater ends without having
    // put the question. A refusal ends the program with code 0, as a choice and not an error.
    if (view.ShowBackupMemorandum() != DialogResult::Ok) {
        m_context.ftp.DoDisconnect();
        view.EndProcess(0);
    }
    if (m_context.state.DebugMode)
        m_context.log.LogMessage("DEBUG: disclaimer salvataggio ok, start animation");
    view.ShowPage(WizardPage::nbpConnessione);
    view.SetSearchAnimationActive(true);
    StartWebUpdate();
}

// Hands the run over to the updater just installed and ends this one. The session is closed first.
// For a window at top 120 and left 300 the new updater receives "FTPDIRECT", the server's host,
// "120" and "300", separated by spaces.
void ServerCheck::RestartUpdater() {
    GlobalState& state = m_context.state;
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: Avvio nuova versione NolvoUpdate.EXE");
    m_context.ftp.DoDisconnect();
    // The position is passed on as the updater always has; the new window opens centred.
    std::string line = "FTPDIRECT " + m_context.wizardState.Deploy.UpdateServerHost + " " +
                       std::to_string(m_context.view.WindowTop()) + " " +
                       std::to_string(m_context.view.WindowLeft());
    // The new updater is in place already; a start that fails must not end this one as if the
    // run had been handed over.
    if (!platform::HandOverRun(m_context.updaterPath, line, state.ProgramFolder))
        throw RinnovoError("Impossibile avviare la nuova versione di Rinnovo \"" + m_context.updaterPath +
                           "\": avviare di nuovo Rinnovo");
    m_context.view.EndProcess(0);
}

// True when the server carries a busy marker, with the marker's lines in text, each closed by a
// line break: "A" and "B" give "A\r\nB\r\n". When the site is free, text comes back empty. A
// folder that cannot be opened raises instead of counting as free.
bool ServerCheck::CheckServerBusy(std::string& text) {
    GlobalState& state = m_context.state;
    text = "(sito impegnato)";
    m_context.ftp.DoConnectFTP();
    if (!m_context.ftp.ChangeDirOnHost(kUpdateFolder))
        throw RinnovoError("_busy: Impossibile accedere alla cartella </Updates/Velmar>");
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: Scaricamento di _busy.inf");
    std::vector<std::string> lines;
    // A forced update does not even read the marker. Debug mode does read it, but the answer is
    // then overridden below.
    bool busy = !state.ForcedUpdate && ReadBusyMarker(Files(), state.ProgramFolder + "_busy", lines);
    if (state.DebugMode)
        busy = false;
    text.clear();
    if (busy)
        for (const std::string& line : lines)
            text += line + "\r\n";
    return busy;
}

ServerFilesContext ServerCheck::Files() const {
    return {m_context.state, m_context.wizardState, m_context.log, m_context.ftp};
}

// Leaves the catalogue in ProgramCatalog, where DecodeProgramFolder takes it from. False is turned
// into an error by both callers.
bool ServerCheck::DownloadCatalog() {
    GlobalState& state = m_context.state;
    if (!ReadCatalog(Files(), state.ProgramFolder + "UpdProg.txt", m_context.wizardState.ProgramCatalog))
        return false;
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: Scaricato \"UpdProg.txt\"");
    return true;
}

// Deals with its own failures: an error raised in the steps below is recorded, shown and ends the
// program with code 1, and is not passed on to the caller.
void ServerCheck::StartWebUpdate() {
    ViewPort& view = m_context.view;
    GlobalState& state = m_context.state;
    try {
        view.SetChecked("cbTabComuni", false);
        view.SetChecked("cbSYTC", false);
        view.SetProgress("pbarProgrammi", 0);
        // The window is disabled while the server is being read. Both ways out enable it again:
        // the success path once the notes page is up, the handler before its message, which the
        // operator has to be able to close.
        view.SetWindowEnabled(false);
        if (state.DebugMode)
            m_context.log.LogMessage("DEBUG: aggiornamento da web");
        if (!CollegaServizioNolvo())
            throw RinnovoError("Impossibile collegarsi");
        if (state.DebugMode)
            m_context.log.LogMessage("DEBUG: Notifica inviata. GetCurrentDir=" + platform::CurrentFolder());
        if (!CollectNotes())
            throw RinnovoError("Impossibile scaricare le note degli aggiornamenti");
        view.ShowPage(WizardPage::nbpNoteAgg);
        view.SetWindowEnabled(true);
    } catch (const std::exception& error) {
        // Stored before the message is shown, so that the run's record has the reason however the
        // program ends from here on.
        state.Record.Error = error.what();
        view.SetWindowEnabled(true);
        view.ShowMessage(std::string("Errore: \"") + error.what() + "\"");
        view.EndProcess(1);
    }
}

// Failures leave as exceptions, and the only value returned is true. On the way it moves the
// session from the updates folder to "/_zip" and leaves it there for CollectNotes.
bool ServerCheck::CollegaServizioNolvo() {
    ViewPort& view = m_context.view;
    GlobalState& state = m_context.state;
    WizardState& wizardState = m_context.wizardState;
    view.SetWindowVisible(true);
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: CollegaServizioNolvo");
    bool passed = false;
    // A check that does not pass leaves the wizard on its first page, whatever ended it.
    struct BackToFirstPage {
        ViewPort& view;
        // A reference, so the destructor sees the value passed has when the method is left, not
        // the false it starts with.
        const bool& passed;
        ~BackToFirstPage() {
            if (!passed)
                view.ShowPage(WizardPage::nbpInizia);
        }
    } backToFirstPage{view, passed};

    view.SetProgress("pbConnServ", 0);
    view.SetProgress("pbarNOTE", 0);
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: connessione FTP");
    m_context.ftp.DoConnectFTP();
    m_context.ftp.RequireConnection();
    if (!m_context.ftp.ChangeFolderStrict(kUpdateFolder)) {
        m_context.log.LogMessage("Impossibile trovare la directory \"/Updates/Velmar\" sul server");
        throw RinnovoError("Impossibile trovare la directory \"/Updates/Velmar\" sul server");
    }
    if (!FetchReleaseFile(Files(), state.ProgramFolder + "Release.txt")) {
        m_context.log.LogMessage("Impossibile scaricare il file \"Release.txt\"");
        throw RinnovoError("Impossibile scaricare il file \"Release.txt\"");
    }
    ReadReleaseFile();
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: Scaricato \"Release.txt\"");
    if (!m_context.ftp.ChangeDirOnHost("/_zip"))
        throw RinnovoError("Impossibile accedere alla cartella \"_zip\"");

    wizardState.UpdateAliases = SplitCommaText(state.ConfiguredAliases);
    // Sorted without regard to case: "beta,Alfa,ALFA" becomes Alfa, ALFA, beta. The sort is
    // stable, so aliases that differ only in case keep their configured order. ConfiguredAliases
    // itself is left as it was.
    std::stable_sort(wizardState.UpdateAliases.begin(), wizardState.UpdateAliases.end(),
                     [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    if (state.DebugMode)
        m_context.log.LogMessage("DEBUG: Database da verificare: " +
                                 JoinCommaText(wizardState.UpdateAliases));
    // The bar's range is the number of databases, so three aliases give it a maximum of 3.
    view.SetProgressMax("pbConnServ", static_cast<int>(wizardState.UpdateAliases.size()));
    // Set as the last step: an exception anywhere above still finds it false and sends the wizard
    // back to its first page.
    passed = true;
    return true;
}

// Changes to the updates folder itself, so it does not depend on where the session stood before.
bool ServerCheck::ReadReleaseFile() {
    GlobalState& state = m_context.state;
    if (!m_context.ftp.ChangeDirOnHost(kUpdateFolder)) {
        m_context.log.LogMessage("Impossibile accedere alla cartella /Updates/Velmar");
        throw RinnovoError("Impossibile accedere alla cartella /Updates/Velmar");
    }
    int32_t dbLevel = 0, notesLevel = 0;
    // Both levels are read into locals first. When the read fails the published levels in the
    // state keep their earlier values.
    if (!ReadReleaseLevels(Files(), state.ProgramFolder + "Release.txt", dbLevel, notesLevel))
        return false;
    state.PublishedDbLevel = dbLevel;
    state.PublishedNotesLevel = notesLevel;
    m_context.log.LogMessage("Aggiornamenti database alla versione: " +
                             std::to_string(state.PublishedDbLevel));
    return true;
}

// The way in without the busy check and without the self-update. The backup question comes first,
// before this method connects. Errors raised before StartWebUpdate go to the caller.
void ServerCheck::DirectStart() {
    ViewPort& view = m_context.view;
    if (view.ShowBackupMemorandum() != DialogResult::Ok) {
        // The operator has already declined, so a failing disconnect is ignored: it must not keep
        // the window from closing.
        try {
            m_context.ftp.DoDisconnect();
        } catch (const std::exception&) {
        }
        view.CloseWindow();
        return;
    }
    m_context.ftp.DoConnectFTP();
    if (!m_context.ftp.ChangeDirOnHost(kUpdateFolder))
        throw RinnovoError("Impossibile accedere alla cartella degli aggiornamenti");
    // Has to precede DownloadCatalog here too, for the release may turn out to be held back.
    VerifyServerRelease();
    view.ShowPage(WizardPage::nbpConnessione);
    view.SetSearchAnimationActive(true);
    view.SetWindowVisible(true);
    if (!DownloadCatalog())
        throw RinnovoError("Impossibile scaricare la directory di aggiornamento");
    if (!DecodeProgramFolder())
        throw RinnovoError("Impossibile decodificare il file della directory di aggiornamento");
    StartWebUpdate();
}
