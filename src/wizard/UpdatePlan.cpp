#include "wizard/UpdatePlan.h"

#include "common/CommaText.h"
#include "common/Numbers.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFields.h"
#include "common/TextFiles.h"
#include "database/Levels.h"
#include "database/Readiness.h"
#include "database/UpdateNotes.h"
#include "platform/FileIo.h"
#include "platform/ServiceManager.h"
#include "programs/DownloadDecision.h"
#include "programs/LockedFiles.h"
#include "programs/RemoteDirectory.h"
#include "programs/ServiceRestartRecord.h"
#include "programs/ServiceTable.h"
#include "programs/Services.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"

#include <algorithm>

namespace {

const char kUpdateFolder[] = "/Updates/Velmar";
const char kScriptsServerFolder[] = "/Updates/Velmar/SQL";

bool Blank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A level of the release file's second line ("database:notes"); anything else counts as 0, as it
// does for the run.
int32_t ReleaseLevel(const std::string& line, int index) {
    int32_t level = 0;
    return ReadInt32(ExtractField(":", index, line), level) ? level : 0;
}

std::string Reason(const DownloadDecision& decision) {
    if (decision.Missing)
        return "mancante";
    std::vector<std::string> reasons;
    if (decision.Newer)
        reasons.push_back("più recente sul server");
    if (decision.OtherSize)
        reasons.push_back("dimensione diversa");
    std::string text;
    for (const std::string& reason : reasons)
        text += (text.empty() ? "" : ", ") + reason;
    return text;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

UpdatePlan UpdatePlanner::Make() {
    UpdatePlan plan;
    ReadServerFiles(plan);
    ReadDatabases(plan);
    ReadNotes(plan);
    PlanFiles(plan);
    PlanScripts(plan);
    PlanServices(plan);
    FtpSession& ftp = m_context.fetch.ftp;
    if (ftp.IsConnected())
        ftp.DoDisconnect();
    return plan;
}

void UpdatePlanner::ReadServerFiles(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    FtpSession& ftp = fetch.ftp;
    const std::string& temp = state.TempFolder;

    ftp.DoConnectFTP();
    if (!ftp.IsConnected())
        throw RinnovoError("Impossibile collegarsi al server degli aggiornamenti");
    if (!ftp.ChangeDirOnHost(kUpdateFolder))
        throw RinnovoError("Impossibile accedere alla cartella degli aggiornamenti");
    // As a run would: a release whose manifest does not hold is refused before it is read on.
    VerifyRelease({state, wizardState, fetch.log, ftp, m_context.registry, fetch.clock});
    if (ftp.DownloadFile("_busy.inf", temp + "_busy")) {
        std::vector<std::string> lines;
        LoadTextFile(temp + "_busy", lines);
        plan.busyText = Joined(lines);
        if (plan.busyText.empty())
            plan.busyText = "(sito impegnato)";
    }
    if (!ftp.DownloadFile("UpdProg.txt", temp + "UpdProg.txt"))
        throw RinnovoError("Impossibile scaricare la directory di aggiornamento");
    std::vector<std::string> catalog;
    LoadTextFile(temp + "UpdProg.txt", catalog);
    catalog.erase(std::remove_if(catalog.begin(), catalog.end(), Blank), catalog.end());
    wizardState.ProgramCatalog = catalog;
    RemoteDirectoryContext listing{state, fetch.view, fetch.log, ftp, fetch.clock, fetch.formats};
    if (!DecodeRemoteDirectory(listing, wizardState.ProgramCatalog, m_context.masks,
                               wizardState.RemoteProgramFiles))
        throw RinnovoError("Operazione interrotta");

    // The updater the server offers is compared as the self-update compares it; it is not fetched.
    const ListingEntry* updater = wizardState.RemoteProgramFiles.Find("NOLVOUPDATE.EXE");
    if (updater && !updater->Folder.empty() &&
        DecideDownload(*updater, {}, state, fetch.formats, fetch.log).Download)
        plan.newUpdater = ListingTimeText(updater->TimeStamp, fetch.formats);

    if (!ftp.ChangeFolderStrict(kUpdateFolder))
        throw RinnovoError("Impossibile trovare la directory \"/Updates/Velmar\" sul server");
    if (!ftp.DownloadFile("Release.txt", temp + "Release.txt"))
        throw RinnovoError("Impossibile scaricare il file \"Release.txt\"");
    std::vector<std::string> release;
    ReadTextLines(temp + "Release.txt", release);
    if (release.size() == 2) {
        state.PublishedDbLevel = ReleaseLevel(release[1], 0);
        state.PublishedNotesLevel = ReleaseLevel(release[1], 1);
    } else {
        fetch.log.LogMessage("Il file Release.TXT ha " + std::to_string(release.size()) + " linee anziché 2");
    }
    plan.publishedDbLevel = state.PublishedDbLevel;
    plan.publishedNotesLevel = state.PublishedNotesLevel;
}

void UpdatePlanner::ReadDatabases(UpdatePlan& plan) {
    const DatabaseContext& database = m_context.database;
    GlobalState& state = database.state;
    WizardState& wizardState = database.wizardState;
    wizardState.UpdateAliases = SplitCommaText(state.ConfiguredAliases);
    std::stable_sort(wizardState.UpdateAliases.begin(), wizardState.UpdateAliases.end(),
                     [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    m_lowestNotesLevel = state.PublishedNotesLevel;
    for (const std::string& alias : wizardState.UpdateAliases) {
        database.view.SetLabel("lbOp", "Lettura del database \"" + alias + "\"...");
        database.view.Pump();
        PlannedDatabase planned;
        planned.alias = alias;
        int32_t gap = 0;
        planned.available = ReadNotesLevel(database, alias, planned.notesLevel) &&
                            ReadDbLevel(database, m_context.fetch.clock, alias, planned.level, gap);
        if (planned.available) {
            platform::firebird::OdsVersion ods = database.dbVelmar.Current().Ods();
            planned.serverTooOld = !OdsRecentEnough(ods.major, ods.minor);
            planned.otherUpdater = FindOtherUpdater(database.dbVelmar, ThisProcess());
            planned.daysSinceLevel = gap;
            NameValueList users;
            QueryLoggedOnUsers(database, alias, users);
            planned.users = LoggedOnUsersOf(users);
            m_lowestNotesLevel = std::min(m_lowestNotesLevel, planned.notesLevel);
        }
        database.dbVelmar.Close();
        plan.databases.push_back(planned);
    }
}

void UpdatePlanner::ReadNotes(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    FtpSession& ftp = fetch.ftp;
    // The notes are read one by one into the run's folder: the server's packing page would store a
    // list there and delete an archive afterwards.
    const std::string folder = state.TempFolder + "Modifiche/";
    std::string problem;
    if (!platform::CreateFolders(folder.substr(0, folder.size() - 1), 0700, problem))
        throw RinnovoError("Impossibile creare la cartella " + folder + ": " + problem);
    RemoteDirectoryContext listing{state, fetch.view, fetch.log, ftp, fetch.clock, fetch.formats};
    wizardState.NotesListing.Clear();
    if (!ReadRemoteDirectory(listing, kNotesServerFolder, wizardState.NotesListing))
        throw RinnovoError("Operazione interrotta");
    SelectByLevel(wizardState.NotesListing, m_lowestNotesLevel, state.PublishedNotesLevel, folder);
    if (!ftp.ChangeDirOnHost(kNotesServerFolder))
        throw RinnovoError(std::string("Impossibile accedere alla cartella ") + kNotesServerFolder);
    for (const ListingEntry& entry : wizardState.NotesListing.Entries())
        if (IsPlainFileName(entry.FileName))
            ftp.DownloadFile(entry.FileName, folder + entry.FileName);

    NotesContext notes{m_context.database, fetch, m_context.masks};
    plan.notesShown = BuildNotesPage(notes, folder);
    const std::string page = NotesPageFile(state);
    SaveTextFile(page, wizardState.NotesPage);
    fetch.view.ShowNotesPage(page);
    plan.municipalities = fetch.view.IsChecked("cbTabComuni");
    plan.dictionary = fetch.view.IsChecked("cbSYTC");
}

void UpdatePlanner::PlanFiles(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    ListingList candidates = fetch.wizardState.RemoteProgramFiles;
    if (!plan.municipalities)
        candidates.Remove("TABCOMUNI.TRZ");
    if (!plan.dictionary)
        candidates.Remove("INDICT.TRZ");
    ScheduledFiles scheduled;
    for (const ListingEntry& entry : candidates.Entries()) {
        // The updater is the self-update's, said above.
        if (entry.Folder.empty() || IsUpdaterFile(LocalPathFor(entry), state))
            continue;
        try {
            DownloadDecision decision = DecideDownload(entry, scheduled, state, fetch.formats, fetch.log);
            if (!decision.Download)
                continue;
            scheduled.Add(decision.LocalPath);
            plan.files.push_back({decision.LocalPath, Reason(decision)});
        } catch (const std::exception& error) {
            plan.refusedFiles.push_back(LocalPathFor(entry) + ": " + error.what());
        }
    }
    for (const platform::TNetFileInfo& file :
         ListLockedFiles(fetch.view, state.ProgramFolder, state.DebugMode))
        plan.lockedFiles.push_back(file.Path + " (" + file.ProgramName + ", processo " +
                                   std::to_string(file.ProcessId) + ")");
    plan.moduleStore = state.UseVezEvovaza;
}

void UpdatePlanner::PlanScripts(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    bool anyBehind = std::any_of(plan.databases.begin(), plan.databases.end(), [&](const PlannedDatabase& d) {
        return d.available && d.level < state.PublishedDbLevel;
    });
    if (!anyBehind)
        return;
    RemoteDirectoryContext listing{state, fetch.view, fetch.log, fetch.ftp, fetch.clock, fetch.formats};
    ListingList& scripts = fetch.wizardState.SqlListing;
    scripts.Clear();
    if (!ReadRemoteDirectory(listing, kScriptsServerFolder, scripts))
        throw RinnovoError("Operazione interrotta");
    for (PlannedDatabase& database : plan.databases) {
        if (!database.available)
            continue;
        for (int32_t level = database.level + 1; level <= state.PublishedDbLevel; ++level) {
            std::string name = LevelFileName(level) + ".SQL";
            database.scripts.push_back(name);
            if (scripts.IndexOfName(name) < 0)
                database.missingScripts.push_back(name);
        }
    }
}

void UpdatePlanner::PlanServices(UpdatePlan& plan) {
    platform::TServiceManager& manager = m_context.services;
    std::bitset<16> owed = ReadServiceRestartRecord(m_context.fetch.state);
    for (size_t row = 0; row < ServiceTable.size(); ++row)
        if (owed.test(row))
            plan.servicesLeftStopped.push_back(ServiceTable[row].DisplayName);
    if (!manager.Active()) {
        plan.servicesUnreachable = manager.ActivationError();
        return;
    }
    ServiceRows rows = ServiceRowsOfRun(manager);
    for (size_t row = 0; row < ServiceTable.size(); ++row) {
        if (rows.stop.test(row))
            plan.servicesToStop.push_back(ServiceTable[row].DisplayName);
        if (rows.start.test(row))
            plan.servicesToStart.push_back(ServiceTable[row].DisplayName);
    }
    // The maintenance service comes with its programs, here or in this update: installed when
    // missing, started at the end.
    auto present = [&](const std::string& name) {
        const std::string path = m_context.fetch.state.ProgramFolder + name;
        return platform::FileExists(path) ||
               std::any_of(plan.files.begin(), plan.files.end(),
                           [&](const PlannedFile& file) { return SameText(file.path, path); });
    };
    if (present("VelmarMaintenanceService.exe") && present("VelmarMaintenanceControl.exe")) {
        const ServiceTableRow& maintenance = ServiceTable[MaintenanceServiceRow];
        plan.maintenanceInstall = manager.ServiceByName(maintenance.ServiceName) == nullptr;
        if (!rows.start.test(MaintenanceServiceRow))
            plan.servicesToStart.push_back(maintenance.DisplayName);
    }
}

std::vector<std::string> PlanText(const UpdatePlan& plan) {
    std::vector<std::string> lines = {"== Piano dell'aggiornamento (nessuna modifica è stata fatta) =="};
    auto add = [&](const std::string& line) { lines.push_back(line); };
    if (!plan.busyText.empty())
        add("Il server degli aggiornamenti è impegnato: " + plan.busyText +
            ". Un aggiornamento non partirebbe (--ignore-busy per ignorarlo).");
    add("Livello pubblicato: database " + std::to_string(plan.publishedDbLevel) + ", note " +
        std::to_string(plan.publishedNotesLevel) + ".");
    add(plan.newUpdater.empty()
            ? "NolvoUpdate.EXE è aggiornato."
            : "Il server offre una nuova versione di NolvoUpdate.EXE (" + plan.newUpdater +
                  "): un aggiornamento la installerebbe e ripartirebbe con essa (non installata nel piano).");

    if (plan.files.empty()) {
        add("Programmi da scaricare: nessuno.");
    } else {
        add("Programmi da scaricare (" + std::to_string(plan.files.size()) + "):");
        for (const PlannedFile& file : plan.files)
            add("  " + file.path + " (" + file.reason + ")");
    }
    if (!plan.refusedFiles.empty()) {
        add("Programmi che non potrebbero essere sostituiti (l'aggiornamento si fermerebbe):");
        for (const std::string& file : plan.refusedFiles)
            add("  " + file);
    }
    if (!plan.lockedFiles.empty()) {
        add("Programmi aperti da altri processi (verrebbe chiesto come proseguire, --locked-files):");
        for (const std::string& file : plan.lockedFiles)
            add("  " + file);
    }
    if (plan.moduleStore)
        add("I moduli dei programmi verrebbero salvati nel database centrale (Vez Evovaza).");

    add("Database:");
    bool longGap = false;
    for (const PlannedDatabase& database : plan.databases) {
        const std::string name = "  " + database.alias + ": ";
        if (!database.available) {
            add(name + "non disponibile: verrebbe chiesto se riprovare (--database-retry), con no resterebbe "
                       "escluso.");
            continue;
        }
        if (database.serverTooOld)
            add(name + "Firebird precedente alla versione 2.5: l'aggiornamento si fermerebbe.");
        if (database.otherUpdater)
            add(name + "un altro Rinnovo lo sta aggiornando (PC " + database.otherUpdater->host +
                ", processo " + std::to_string(database.otherUpdater->pid) +
                "): l'aggiornamento si fermerebbe.");
        if (database.scripts.empty())
            add(name + "livello " + std::to_string(database.level) +
                (database.level > plan.publishedDbLevel ? ", superiore a quello pubblicato: nessuno script."
                                                        : ", aggiornato: nessuno script."));
        else
            add(name + "livello " + std::to_string(database.level) + " -> " +
                std::to_string(plan.publishedDbLevel) + ", script " + Joined(database.scripts) + ".");
        if (!database.missingScripts.empty())
            add(name + "mancano sul server " + Joined(database.missingScripts) +
                ": l'aggiornamento si fermerebbe prima di modificare i database.");
        if (database.notesLevel < plan.publishedNotesLevel)
            add(name + "livello delle note " + std::to_string(database.notesLevel) + " -> " +
                std::to_string(plan.publishedNotesLevel) + ".");
        for (const LoggedOnUser& user : database.users)
            add(name + "collegato " + user.UserName + " (" + user.ComputerName + ", " + user.Application +
                "): verrebbe chiesto come proseguire (--logged-users).");
        longGap = longGap || database.daysSinceLevel > 200;
    }
    if (plan.databases.empty())
        add("  nessuno.");
    if (longGap)
        add("Un database non viene aggiornato da più di 200 giorni: verrebbe chiesta conferma "
            "(--accept-long-update).");

    add("Note da mostrare: " + std::to_string(plan.notesShown) + " (la pagina qui sopra).");
    add(std::string("Aggiornamenti opzionali: tabelle province e comuni ") +
        (plan.municipalities ? "sì" : "no") + ", dizionario della struttura dati " +
        (plan.dictionary ? "sì" : "no") + ".");

    if (!plan.servicesLeftStopped.empty())
        add("Servizi lasciati fermi da un aggiornamento che non è terminato: " +
            Joined(plan.servicesLeftStopped) + ". Il prossimo avvio di Rinnovo li riavvia.");
    if (!plan.servicesUnreachable.empty()) {
        add("Gestore dei servizi di sistema non raggiungibile (" + plan.servicesUnreachable +
            "): i servizi non verrebbero toccati.");
    } else {
        add("Servizi da fermare: " + (plan.servicesToStop.empty() ? "nessuno" : Joined(plan.servicesToStop)) +
            ".");
        add("Servizi da avviare alla fine: " +
            (plan.servicesToStart.empty() ? "nessuno" : Joined(plan.servicesToStart)) + ".");
        if (plan.maintenanceInstall)
            add("Il servizio \"VelmarMaintenance\" verrebbe installato.");
    }
    return lines;
}
