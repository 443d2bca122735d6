#include "wizard/Wizard.h"

#include "common/ExitCodes.h"
#include "common/GroupNames.h"
#include "common/RinnovoError.h"
#include "common/Settings.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "database/DatabaseConnection.h"
#include "database/LegacyAliasMigration.h"
#include "platform/FileIo.h"
#include "platform/FileProbes.h"
#include "platform/FtpClient.h"
#include "platform/HostInfo.h"
#include "platform/PageLoader.h"
#include "platform/ServiceManager.h"
#include "platform/UdpClient.h"
#include "programs/PreviousRelease.h"
#include "programs/Services.h"
#include "programs/SuiteLock.h"
#include "resources/EmbeddedResources.h"
#include "server/FtpSession.h"
#include "server/SendMail.h"
#include "wizard/HandlerBoundary.h"
#include "wizard/PageTexts.h"
#include "wizard/PendingCheck.h"
#include "wizard/RollbackRun.h"
#include "wizard/RunReport.h"
#include "wizard/SelfUpdate.h"
#include "wizard/ServerCheck.h"
#include "wizard/UpdatePlan.h"
#include "wizard/UpdateRun.h"

#include <string>
#include <utility>

Wizard::Wizard(Context context) : m_context(std::move(context)), m_started(m_context.clock.Now()) {
    m_context.view.SetPageChangedHandler([this] { nbMainPageChanged(); });
    // The program may end at once in the middle of the update run (a question nobody answered,
    // the timer): what the run stopped is started again first, then the report tells it.
    m_context.view.SetEndingHandler([this](int exitCode) {
        RestoreBeforeEnd();
        WriteRunReport(exitCode);
        // A plan ended at once (the timer, a stop signal) still leaves its record: the last one
        // must not stand for a check that did not finish.
        if (m_context.state.PlanMode)
            WritePendingCheck(nullptr, m_context.state.Record.Error.empty()
                                           ? "Controllo terminato prima della fine (codice di uscita " +
                                                 std::to_string(exitCode) + ")"
                                           : m_context.state.Record.Error);
    });
}

Wizard::~Wizard() {
    m_context.view.SetPageChangedHandler({});
    m_context.view.SetEndingHandler({});
}

void Wizard::Recorded(const std::function<void()>& step) {
    // A step pressed again after a failure (the server check) may go through this time: only the
    // error of the step that ended the run counts.
    RunRecord& record = m_context.state.Record;
    record.Error.clear();
    try {
        step();
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        if (record.Error.empty())
            record.Error = ErrorText(std::current_exception());
        throw;
    }
}

RunOutcome Wizard::Outcome(std::optional<int> exitCode) const {
    const GlobalState& state = m_context.state;
    const RunRecord& record = state.Record;
    if (exitCode == kExitStopped || record.StoppedByOperator)
        return RunOutcome::Stopped;
    if (!record.Error.empty() || !m_wizardState.ErrorLines.empty() || state.ConnectionFailed ||
        m_startupFailed || UpdateFailed() || (exitCode && *exitCode != kExitDone))
        return RunOutcome::Failed;
    // Closed before the update run went through; the self-update hands the run to the new updater.
    return record.UpdateRunEnded || record.UpdaterReplaced || record.RollbackEnded ? RunOutcome::Done
                                                                                   : RunOutcome::Stopped;
}

void Wizard::WriteRunReport(std::optional<int> exitCode) {
    const GlobalState& state = m_context.state;
    // A second start while a wizard runs leaves that run's report alone; a plan changes nothing.
    if (m_reportWritten || !m_instanceLock || state.PlanMode || state.ProgramFolder.empty())
        return;
    m_reportWritten = true;
    // The run's end is not held up by its report.
    std::string problem;
    try {
        RunReport report;
        report.start = m_started;
        report.end = m_context.clock.Now();
        report.outcome = Outcome(exitCode);
        report.computer = m_wizardState.ComputerName;
        report.version = platform::FileVersionText(m_context.executablePath);
        report.record = state.Record;
        report.errors = m_wizardState.ErrorLines;
        report.suiteLocked = platform::FileExists(SuiteLockFile(state));
        if (report.outcome == RunOutcome::Failed && report.record.Error.empty()) {
            if (state.ConnectionFailed)
                report.record.Error = "Collegamento al server degli aggiornamenti non riuscito o interrotto";
            else if (exitCode == kExitUnanswered)
                report.record.Error =
                    "Una domanda dell'esecuzione non aveva la risposta indicata sulla riga di comando";
        }
        const DeploySettings& deploy = m_wizardState.Deploy;
        if (::WriteRunReport(state.ProgramFolder, report,
                             {deploy.FtpPassword, deploy.DatabasePassword, state.FtpPassword}, problem))
            return;
    } catch (const std::exception& error) {
        problem = error.what();
    }
    try {
        m_context.log.LogMessage(std::string("Impossibile scrivere il resoconto \"") + kRunReportFile +
                                 "\": " + problem);
    } catch (const std::exception&) {
        // The log is the last place to tell it: a log that cannot be written leaves none.
    }
}

void Wizard::CreateServerPieces() {
    const DeploySettings& deploy = m_wizardState.Deploy;
    const WizardPieces& pieces = m_context.pieces;
    m_ftpClient = pieces.ftpClient();
    m_ftp = std::make_unique<FtpSession>(
        FtpSession::Context{m_context.state, m_wizardState, m_context.view, m_context.log, *m_ftpClient});
    m_page = pieces.pageLoader(platform::PageTrust{deploy.TrustedCaFile, {}});
    m_selfUpdate = std::make_unique<SelfUpdate>(FetchContext{m_context.state, m_wizardState, m_context.view,
                                                             m_context.log, *m_ftp, *m_page, m_context.clock,
                                                             m_context.formats});
    std::string updater = platform::FolderOf(m_context.executablePath) + "/NolvoUpdate.EXE";
    m_dbVelmar = pieces.databaseConnection();
    m_udp = pieces.udpClient();
    m_serverCheck = std::make_unique<ServerCheck>(
        ServerCheck::Context{m_context.state, m_wizardState, m_context.nolvoReg, m_context.view,
                             m_context.log, *m_ftp, *m_page, *m_dbVelmar, *m_udp, *m_selfUpdate,
                             m_context.clock, m_context.formats, Parameter(2), updater, m_context.registry});

    m_fetch = std::make_unique<FetchContext>(FetchContext{m_context.state, m_wizardState, m_context.view,
                                                          m_context.log, *m_ftp, *m_page, m_context.clock,
                                                          m_context.formats});
    m_database = std::make_unique<DatabaseContext>(
        DatabaseContext{m_context.state, m_wizardState, m_context.view, m_context.log, *m_dbVelmar,
                        m_context.formats, AliasFolders{m_context.state.ProgramFolder}});
    m_scripts = std::make_unique<ScriptsContext>(ScriptsContext{*m_database, m_context.clock});
    m_referenceData = std::make_unique<ReferenceDataContext>(ReferenceDataContext{*m_database});
    m_modules = std::make_unique<ModuleStoreContext>(ModuleStoreContext{*m_database, m_context.formats});
    m_databaseRun = std::make_unique<DatabaseRunContext>(
        DatabaseRunContext{*m_fetch, *m_database, *m_scripts, *m_referenceData, *m_serviceManager});
    m_services = std::make_unique<ServicesContext>(
        ServicesContext{m_context.state, m_context.view, m_context.log, *m_serviceManager});
    m_updateRun = std::make_unique<UpdateRun>(
        UpdateRun::Context{*m_fetch, *m_databaseRun, *m_services, *m_modules, m_context.registry});
    m_rollback = std::make_unique<RollbackRun>(RollbackRun::Context{*m_fetch, *m_database, *m_services});
}

void Wizard::Rollback() {
    Recorded([&] {
        if (!m_checkRefusal.empty())
            throw RinnovoError(m_checkRefusal);
        m_rollback->Run();
    });
}

std::string Wizard::RolledBackRelease() const {
    return m_context.state.ProgramFolder.empty() ? std::string()
                                                 : ::RolledBackRelease(m_context.state.ProgramFolder);
}

void Wizard::btnAggOpzionaliNextClick() {
    Recorded([&] {
        // The run never starts without what the start-up found missing.
        if (!m_checkRefusal.empty())
            throw RinnovoError(m_checkRefusal);
        m_updateRun->btnAggOpzionaliNextClick();
    });
}

bool Wizard::UpdateFailed() const {
    return m_updateRun && m_updateRun->Failed();
}

bool Wizard::UpdateRunUnderWay() const {
    return (m_updateRun && m_updateRun->UnderWay()) || (m_rollback && m_rollback->UnderWay());
}

void Wizard::RestoreBeforeEnd() {
    if (m_updateRun)
        m_updateRun->RestoreServices();
    if (m_rollback)
        m_rollback->Restore();
}

void Wizard::EnterPlanMode(std::string pendingFile) {
    m_context.state.PlanMode = true;
    m_pendingFile = std::move(pendingFile);
}

void Wizard::IgnoreRollout() {
    m_context.state.IgnoreRollout = true;
}

void Wizard::PlanUpdate() {
    if (!m_checkRefusal.empty())
        throw RinnovoError(m_checkRefusal);
    m_plan.reset();
    UpdatePlanner planner(
        {*m_fetch, *m_database, m_context.nolvoReg, *m_serviceManager, m_context.registry, *m_selfUpdate});
    UpdatePlan plan = planner.Make();
    std::string text;
    for (const std::string& line : PlanText(plan))
        text += (text.empty() ? "" : "\n") + line;
    // After a rollback the programs in place are older than the server's, on purpose.
    if (std::string rolledBack = RolledBackRelease(); !rolledBack.empty())
        text += "\nI programmi sono quelli della versione precedente \"" + rolledBack +
                "\", rimessa con --rollback: il prossimo aggiornamento installerà di nuovo la versione del "
                "server.";
    m_context.view.ShowMessage(text);
    m_plan = std::make_unique<UpdatePlan>(std::move(plan));
}

int Wizard::EndPlan() {
    if (!m_plan)
        return EndPlanFailed("Il piano dell'aggiornamento non è stato fatto");
    if (m_pendingFile.empty())
        return kExitDone;
    if (!WritePendingCheck(m_plan.get(), {}))
        return kExitFailed;
    return UpdateWaits(*m_plan) ? kExitUpdateWaiting : kExitDone;
}

int Wizard::EndPlanFailed(const std::string& why) {
    WritePendingCheck(nullptr, why);
    return kExitFailed;
}

bool Wizard::WritePendingCheck(const UpdatePlan* plan, const std::string& error) {
    if (m_pendingFile.empty() || std::exchange(m_pendingWritten, true))
        return true;
    PendingCheck check;
    check.checked =
        std::chrono::duration_cast<std::chrono::seconds>(m_context.clock.Now().time_since_epoch()).count();
    check.computer = m_wizardState.ComputerName;
    check.productCode = m_wizardState.ProductCode;
    check.plan = plan;
    check.error = error.empty() ? "Controllo non riuscito" : error;
    const DeploySettings& deploy = m_wizardState.Deploy;
    std::string problem;
    if (::WritePendingCheck(m_pendingFile,
                            PendingCheckJson(check, {deploy.FtpPassword, deploy.DatabasePassword,
                                                     m_context.state.FtpPassword}),
                            problem))
        return true;
    m_context.view.ShowError("Impossibile scrivere il file \"" + m_pendingFile + "\": " + problem);
    return false;
}

void Wizard::BtnDownloadClick() {
    Recorded([&] {
        // The check never starts without what the start-up found missing; it says so again, in
        // the start-up's own words.
        if (!m_checkRefusal.empty())
            throw RinnovoError(m_checkRefusal);
        m_serverCheck->BtnDownloadClick();
    });
}

std::string Wizard::Parameter(size_t position) const {
    return position >= 1 && position <= m_context.parameters.size() ? m_context.parameters[position - 1] : "";
}

void Wizard::SelectPage(WizardPage page) {
    // Selecting the page already shown changes nothing, so the header is refreshed by hand.
    if (m_context.view.CurrentPage() == page)
        nbMainPageChanged();
    else
        m_context.view.ShowPage(page);
}

void Wizard::nbMainPageChanged() {
    WizardPage page = m_context.view.CurrentPage();
    m_context.view.SetHeader(PageTitle(page), PageDescription(page));
    m_context.view.Pump();
}

Wizard::StartOutcome Wizard::FormCreate() {
    m_instanceLock = platform::SingleInstanceLock::TryAcquire("PiloUPD");
    if (!m_instanceLock) {
        m_context.view.ShowMessage("Programma già aperto");
        return StartOutcome::EndProcess;
    }
    // The Windows build named its database driver library here; on this platform the
    // Firebird client is linked into the program, so there is no driver to name.
    bool prepared = false;
    std::string failure;
    if (!RunHandler(
            m_context.view, [&] { prepared = RunStartupSteps(); }, &failure)) {
        // The window still opens, on its first page, with the caption it had so far; the server
        // check refuses with the same reason.
        m_startupFailed = true;
        m_checkRefusal = failure;
        m_context.state.Record.Error = failure;
        SelectPage(WizardPage::nbpInizia);
        return StartOutcome::Running;
    }
    if (!prepared)
        return StartOutcome::EndProcess;

    if (Parameter(2) == "FTPDIRECT" && m_checkRefusal.empty() && !m_context.state.PlanMode) {
        // An error of the direct start leaves the window on the page it reached.
        if (RunHandler(m_context.view, [&] { Recorded([&] { m_serverCheck->DirectStart(); }); }))
            nbMainPageChanged();
        else
            m_startupFailed = true;
    } else {
        nbMainPageChanged();
    }
    return StartOutcome::Running;
}

bool Wizard::RunStartupSteps() {
    GlobalState& state = m_context.state;
    ViewPort& view = m_context.view;

    std::string hostName = platform::HostName();
    if (hostName.empty())
        throw RinnovoError("Computer name not detected");
    m_wizardState.ComputerName = UpperCase(hostName.substr(0, 253));

    BuildGroupDictionaries();

    for (const char* bar : {"pbarProgrammi", "pbarSQLfiles", "pbarDB"})
        view.SetProgress(bar, 0);
    SelectPage(WizardPage::nbpInizia);

    m_serviceManager = m_context.pieces.serviceManager(m_context.clock);

    LoadSettings(state, m_context.registry, view, m_context.executablePath);
    ReadDebugFlagFile(state, view, m_context.log);
    // A run that never reached its end may have left the suite's services stopped: before
    // anything else, they run again. A plan only tells of them.
    if (!state.PlanMode)
        RestartServicesLeftStopped(ServicesContext{state, view, m_context.log, *m_serviceManager});
    ReadUpdaterIni(state, m_context.log);
    // The Windows build wrote its database driver library next to the program here; the
    // Firebird client is part of this program, so nothing is extracted.
    std::string scriptsProblem;
    if (!state.PlanMode && !EnsureScriptsFolder(state, scriptsProblem)) {
        state.Record.Error = scriptsProblem;
        view.ShowMessage(state.Record.Error);
        return false;
    }
    LoadDeploySettings();

    // Aliases still kept by the legacy database engine move into the alias files; this platform
    // has no such engine, so its source knows none.
    NoLegacyAliases legacyAliases;
    MigrateConfiguredAliases(AliasFolders{state.ProgramFolder}, legacyAliases, state.ConfiguredAliases);

    SetCaptions();

    CreateServerPieces();
    return true;
}

void Wizard::LoadDeploySettings() {
    // Without the installation's settings the wizard still opens, so the operator reads why it
    // cannot connect; the check refuses to start until they are given.
    try {
        m_wizardState.Deploy = DeploySettings::Load(m_context.deployFile);
    } catch (const RinnovoError& error) {
        m_checkRefusal = error.what();
    }
    m_wizardState.ProductCode = m_wizardState.Deploy.ProductCode;
    std::vector<std::string> missing = m_wizardState.Deploy.Missing();
    if (m_checkRefusal.empty() && !missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        m_checkRefusal = "Impostazioni di installazione mancanti nel file \"" + m_context.deployFile +
                         "\": " + names + ". Senza queste impostazioni Rinnovo non può collegarsi al server.";
    }
    if (!m_checkRefusal.empty()) {
        m_startupFailed = true;
        m_context.state.Record.Error = m_checkRefusal;
        m_context.view.ShowError(m_checkRefusal);
    }
}

void Wizard::BuildGroupDictionaries() {
    auto dictionary = [](const char* resource) {
        std::string text(EmbeddedResource(resource));
        std::vector<std::string> lines = SplitLines(text);
        return BuildGroupDictionary(lines);
    };
    m_wizardState.GroupNames = dictionary("IDAPP");
    m_wizardState.SubGroupNames = dictionary("IDSUB");
    m_wizardState.PrivateGroupNames = dictionary("IDPRIV");
}

void Wizard::SetCaptions() {
    m_context.view.SetApplicationTitle("Velmar Rinnovo");
    m_caption = "Velmar - Rinnovo";
    if (m_context.state.DebugMode)
        m_caption += " (DEBUG)";
    m_caption += " " + platform::FileVersionText(m_context.executablePath);
    if (m_context.state.UseVezEvovaza)
        m_caption += ".VezEvovaza";
    m_context.view.SetCaption(m_caption);
}

void Wizard::btnNoteAggNextClick() {
    SelectPage(WizardPage::nbpAggOpzionali);
}

void Wizard::btnNoteAggPriorClick() {
    SelectPage(WizardPage::nbpInizia);
}

void Wizard::btnAggOpzionaliPriorClick() {
    SelectPage(WizardPage::nbpNoteAgg);
}

void Wizard::btnAnnullaClick() {
    m_context.view.CloseWindow();
}

void Wizard::Button2Click() {
    m_context.view.CloseWindow();
}

void Wizard::btnFineClick() {
    m_context.view.CloseWindow();
}

void Wizard::BtnAbortClick() {
    m_context.state.AbortRequested = true;
    // Once the update run is under way, the stop holds for the rest of it.
    if (UpdateRunUnderWay())
        m_context.state.RunStopped = true;
    m_context.state.Record.StoppedByOperator = true;
    m_context.log.LogMessage("Processo interrotto dall'utente");
    if (m_ftp)
        m_ftp->Abort();
}

void Wizard::OperatorStop() {
    if (!UpdateRunUnderWay())
        m_context.view.EndProcess(kExitStopped);
    if (std::exchange(m_stopSignalled, true))
        return;
    BtnAbortClick();
}

void Wizard::timTimeoutTimer() {
    m_context.view.SetTimeoutTimerEnabled(false);
    if (m_ftp)
        m_ftp->Abort();
    m_context.state.Record.Error = "Tempo esaurito per l'operazione. Riprovare.";
    m_context.view.ShowMessage(m_context.state.Record.Error);
    m_context.view.EndProcess(1);
}

void Wizard::lbInfoTitleDblClick() {
    GlobalState& state = m_context.state;
    if (state.ForcedUpdate)
        return;
    if (state.DebugMode)
        m_context.log.LogMessage("Forzatura aggiornamento con doppio click sul titolo");
    state.ForcedUpdate = true;
    // The back office's reply does not matter: the forced update goes on whatever it says.
    const DeploySettings& deploy = m_wizardState.Deploy;
    BackOfficeIdentity identity =
        MakeBackOfficeIdentity(m_wizardState.ProductCode, m_wizardState.ComputerName, deploy.MailDomain);
    SendMail(deploy.BackOfficeAddress, identity.productCode, deploy.EventsMailAddress, identity.from,
             "Forzatura aggiornamento", "É stato forzato l'aggiornamento con doppio click sul titolo");
}

void Wizard::cbPassiveModeClick(bool checked) {
    m_context.registry.RegWriteBool(true, "", "Rinnovo.FTPPassiveMode", checked);
}

bool Wizard::FormClose() {
    return m_ftp && m_ftp->IsConnected();
}

void Wizard::FormDestroy() {
    RestoreBeforeEnd();
    WriteRunReport(std::nullopt);
    m_instanceLock.reset();
    m_updateRun.reset();
    m_rollback.reset();
    m_serviceManager.reset();
}
