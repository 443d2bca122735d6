#include "wizard/DatabaseRun.h"

#include "common/CommaText.h"
#include "common/DateTime.h"
#include "common/RinnovoError.h"
#include "common/Settings.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "database/AliasParams.h"
#include "database/Levels.h"
#include "database/LocalServer.h"
#include "database/OtherUpdater.h"
#include "database/Scripts.h"
#include "database/UpdateNotes.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "programs/CheckedFile.h"
#include "programs/RemoteDirectory.h"
#include "programs/ServiceTable.h"
#include "refdata/FieldDictionaryRefresh.h"
#include "refdata/MunicipalityRefresh.h"
#include "server/FtpSession.h"
#include "server/SendMail.h"

#include <algorithm>
#include <exception>

namespace {

const char kScriptsServerFolder[] = "/Updates/Velmar/SQL";
const char kMaintenanceService[] = "VelmarMaintenanceService.exe";
const char kMaintenanceControl[] = "VelmarMaintenanceControl.exe";
const char kMaintenanceConfig[] = "VelmarMaintenanceService.ini";

// What the measuring pass found out about the databases still in the run.
struct Measure {
    int32_t lowestLevel = 0;
    int64_t totalSteps = 0;
    int32_t largestGap = 0;
};

// From the last alias to the first; a database that cannot be read is offered again for as
// long as the operator answers yes, and leaves the run on a no.
Measure MeasureDatabases(const DatabaseRunContext& context) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    std::vector<std::string>& aliases = fetch.wizardState.UpdateAliases;
    Measure measure;
    measure.lowestLevel = state.PublishedDbLevel;
    for (size_t i = aliases.size(); i-- > 0;) {
        const std::string alias = aliases[i];
        for (;;) {
            if (state.DebugMode)
                fetch.log.LogMessage("DEBUG: Controllo aggiornamenti \"" + alias + "\"");
            fetch.view.SetLabel("lbOp", "Ricerca degli aggiornamenti per il database \"" + alias + "\"...");
            fetch.view.Pump();
            int32_t level = 0;
            if (ReadDbLevel(context.database, fetch.clock, alias, level, measure.largestGap)) {
                // The run stops before any database is touched while another updater works on
                // one of them.
                RefuseOtherUpdater(context.database, alias);
                // One step per script to apply and one for the database itself; a database ahead
                // of the server needs no script, and must not take steps away from the others.
                measure.totalSteps += std::max<int64_t>(int64_t{state.PublishedDbLevel} - level, 0) + 1;
                measure.lowestLevel = std::min(measure.lowestLevel, level);
                break;
            }
            if (fetch.view.Ask(Question::DatabaseUnavailable, QuestionStyle::Confirmation,
                               "Il database \"" + alias + "\" non è disponibile.\r\nProvo di nuovo?"))
                continue;
            fetch.log.LogMessage("Il database \"" + alias +
                                 "\" non è stato aggiornato perché non disponibile");
            aliases.erase(aliases.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    context.database.dbVelmar.Close();
    return measure;
}

void ConfirmLongUpdate(const DatabaseRunContext& context, int32_t largestGap) {
    if (largestGap <= 200)
        return;
    const FetchContext& fetch = context.fetch;
    std::string since = fetch.formats.ShortDate(LocalDateTime(fetch.clock.Now()) - largestGap);
    if (fetch.view.ShowDaysGoneDisclaimer(since) != DialogResult::Ok)
        throw RinnovoError("Aggiornamento annullato");
}

// The server key of an alias: its server in upper case, this computer's name for a local
// server, "*" for a database named by a plain path.
std::string ServerKey(const DatabaseRunContext& context, const std::string& alias) {
    const FetchContext& fetch = context.fetch;
    ConnectionParams params;
    AliasLookup lookup = ReadAliasParams(context.database.folders, fetch.view, params, alias);
    if (fetch.state.DebugMode)
        fetch.log.LogMessage("DEBUG: Alias \"" + alias + "\": ServerName=" + lookup.server +
                             ", Port=" + lookup.port + ", DatabasePath=" + lookup.path);
    if (lookup.server.empty())
        return "*";
    if (IsLocalServer(lookup.server))
        return fetch.wizardState.ComputerName;
    return UpperCase(lookup.server);
}

void AddServerName(std::vector<std::string>& serverNames, const std::string& key) {
    for (const std::string& name : serverNames)
        if (FoldCase(name) == FoldCase(key))
            return;
    serverNames.push_back(key);
}

// The suite's maintenance service: installed when its programs are here and it is not,
// configured on its first run, and started at the end of the update run in any case. Its programs
// run only as the signed release published them: one that is not raises, naming it.
void EnsureMaintenanceService(const DatabaseRunContext& context) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    const std::string service = state.ProgramFolder + kMaintenanceService;
    const std::string control = state.ProgramFolder + kMaintenanceControl;
    if (!platform::FileExists(service) || !platform::FileExists(control))
        return;
    platform::TServiceManager& manager = context.services;
    if (!manager.Active()) {
        fetch.log.LogMessage(
            "Servizio \"VelmarMaintenance\" non verificato: gestore dei servizi di sistema non "
            "raggiungibile");
        return;
    }
    const std::size_t row = MaintenanceServiceRow;
    const char* name = ServiceTable[row].ServiceName;
    platform::TServiceInfo* info = manager.ServiceByName(name);
    if (!info) {
        fetch.log.LogMessage("Installazione automatica del servizio \"VelmarMaintenance\"");
        // Root runs the release's signed bytes, read once, under the program's own path: the unit
        // it installs names the program folder, never the private copy. The program is started
        // directly, not through a command line: its path needs no quotes.
        std::string error;
        std::unique_ptr<CheckedFile> installer = CheckedFile::Make(
            state, fetch.wizardState, kMaintenanceService, ManifestListing::Required, error);
        if (!installer)
            fetch.log.LogMessage(error);
        if (!installer || !platform::RunAndWait(service, "/INSTALL /SILENT", {installer->View()})) {
            fetch.log.LogMessage("Errore <Installazione del servizio \"VelmarMaintenance\" non riuscita>");
            return;
        }
        // A listing that fails keeps the list as it was, so the services the run stopped are
        // still started at its end; only the new service is left out.
        try {
            manager.BuildServicesList();
        } catch (const std::exception& error) {
            fetch.log.LogMessage("Errore <" + std::string(error.what()) + ">");
            return;
        }
        info = manager.ServiceByName(name);
        if (!info) {
            fetch.log.LogMessage("Errore <Servizio \"VelmarMaintenance\" non trovato dopo l'installazione>");
            return;
        }
        if (state.DebugMode)
            fetch.log.LogMessage("DEBUG: Installazione effettuata");
    }
    state.StoppedServices.set(row);
    state.ServicesToStart.set(row);
    if (!platform::FileExists(state.ProgramFolder + kMaintenanceConfig)) {
        fetch.log.LogMessage("Prima configurazione automatica del servizio \"VelmarMaintenance\"");
        std::string error;
        std::unique_ptr<CheckedFile> configurator = CheckedFile::Make(
            state, fetch.wizardState, kMaintenanceControl, ManifestListing::Required, error);
        if (!configurator)
            fetch.log.LogMessage(error);
        if (!configurator || !platform::StartDetached(control, "AUTOCONFIGURATION", state.ProgramFolder,
                                                      {configurator->View()}))
            fetch.log.LogMessage(
                "Errore <Configurazione automatica del servizio \"VelmarMaintenance\" non avviata>");
    }
}

// The scripts and the levels of every database, then what follows them; raises the first
// error, after which nothing more is changed. A database whose level could not be read any more
// or could not be recorded lets the others go on, and the run ends failed at the end: it is
// behind its programs.
void ApplyEveryDatabase(const DatabaseRunContext& context) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    std::vector<std::string> behind, atLevel;
    for (const std::string& alias : wizardState.UpdateAliases) {
        fetch.view.Pump();
        if (ApplyScripts(context.scripts, alias)) {
            RecordNotesLevel(context.database, alias);
            atLevel.push_back(alias);
        } else {
            behind.push_back(alias);
        }
        AddServerName(wizardState.ServerNames, ServerKey(context, alias));
    }
    if (state.DebugMode)
        fetch.log.LogMessage("DEBUG: Server identificati: " + JoinCommaText(wizardState.ServerNames));
    // Stopped after the last level of the last database: what follows them is left to the next run.
    if (state.RunStopped)
        throw RinnovoError("Aggiornamento interrotto dall'operatore prima dell'aggiornamento dei dati di "
                           "riferimento");
    // The tables of the new release go to the databases at its level: one left behind may lack
    // what they need or be gone, and its next run shows the notes that ask for them again.
    if (state.DoMunicipalities) {
        if (state.DebugMode)
            fetch.log.LogMessage("DEBUG: Aggiornamento comuni per gli alias: " + JoinCommaText(atLevel));
        UpdateMunicipalities(context.referenceData, atLevel);
    }
    if (state.DoDictionary) {
        if (state.DebugMode)
            fetch.log.LogMessage("DEBUG: Aggiornamento dizionario campi sui server: " +
                                 JoinCommaText(wizardState.ServerNames));
        UpdateFieldDictionary(context.referenceData, wizardState.ServerNames);
    }
    EnsureMaintenanceService(context);
    if (state.DebugMode)
        fetch.log.LogMessage("DEBUG: Salvataggio note in file storico");
    SaveNotesHistory(state, wizardState.NotesPage);
    if (!behind.empty())
        throw RinnovoError("Aggiornamento non completato per i database: " + AliasesForNotification(behind));
}

// The errors log gets the run's error lines, and the downloaded notes and scripts go, however
// the scripts ended.
void CleanUp(const DatabaseRunContext& context) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    if (!fetch.wizardState.ErrorLines.empty())
        AppendLinesToFile(state.ProgramFolder + "RinnovoErrors.log", fetch.wizardState.ErrorLines);
    if (state.DebugMode)
        fetch.log.LogMessage("DEBUG: Eliminazione file " + NotesFolder(state) + "*.txt");
    platform::RemoveFilesWithExtension(NotesFolder(state), ".txt");
    if (state.DebugMode)
        fetch.log.LogMessage("DEBUG: Eliminazione file " + ScriptsFolder(state) + "*.SQL");
    platform::RemoveFilesWithExtension(ScriptsFolder(state), ".SQL");
}

} // namespace

std::string AliasesForNotification(const std::vector<std::string>& aliases) {
    std::string text = JoinCommaText(aliases);
    std::string spaced;
    for (char c : text) {
        spaced += c;
        if (c == ',')
            spaced += ' ';
    }
    return spaced;
}

bool UpdateDatabases(const DatabaseRunContext& context) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    ViewPort& view = fetch.view;

    context.database.dbVelmar.Close();
    if (view.IsChecked("cbTabComuni"))
        state.DoMunicipalities = ExpandMunicipalityArchive(context.referenceData);
    if (view.IsChecked("cbSYTC"))
        state.DoDictionary = ExpandDictionaryArchive(context.referenceData);

    Measure measure = MeasureDatabases(context);
    // The listing clears the abort of an FTP command; the operator's stop of the run holds.
    if (state.SetOff())
        return false;
    ConfirmLongUpdate(context, measure.largestGap);

    view.SetLabel("lbOp", "Acquisizione degli aggiornamenti per i database...");
    view.Pump();
    RemoteDirectoryContext listing{state, view, fetch.log, fetch.ftp, fetch.clock, fetch.formats};
    if (!ReadRemoteDirectory(listing, kScriptsServerFolder, wizardState.SqlListing) || state.SetOff())
        return false;
    SelectByLevel(wizardState.SqlListing, measure.lowestLevel, state.PublishedDbLevel, ScriptsFolder(state));
    std::vector<std::string> fetched;
    FetchFiles(fetch, kScriptsServerFolder, ScriptsFolder(state), "pbarSQLfiles", nullptr, fetched,
               wizardState.SqlListing);
    if (state.SetOff())
        return false;

    // The back office hears of the run before the scripts start; its reply does not matter.
    const DeploySettings& deploy = wizardState.Deploy;
    BackOfficeIdentity identity =
        MakeBackOfficeIdentity(wizardState.ProductCode, wizardState.ComputerName, deploy.MailDomain);
    SendMail(deploy.BackOfficeAddress, identity.productCode, deploy.EventsMailAddress, identity.from,
             "Aggiornamento terminato",
             "Database aggiornati: " + AliasesForNotification(wizardState.UpdateAliases));

    if (fetch.ftp.IsConnected())
        fetch.ftp.DoDisconnect();
    view.SetDisconnectPanelVisible(true);
    int total = static_cast<int>(std::min<int64_t>(measure.totalSteps, INT32_MAX));
    view.SetProgress("pbarDB", 0);
    view.SetProgressMax("pbarDB", total < 1 ? 0 : total);

    std::exception_ptr failure;
    try {
        ApplyEveryDatabase(context);
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The error that ended the scripts is the one to report; a clean-up that fails as well
        // is only logged.
        try {
            CleanUp(context);
        } catch (const std::exception& error) {
            fetch.log.LogMessage(error.what());
        }
        std::rethrow_exception(failure);
    }
    CleanUp(context);
    view.SetProgress("pbarDB", total < 1 ? 0 : total);
    return true;
}
