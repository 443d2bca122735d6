/*
 * Builds an UpdatePlan by running the reading steps of an update in a fixed order, with later
 * steps using what earlier ones left. The server step fills the program listing and the published
 * levels in the shared state; the database step starts from those levels and finds the lowest
 * notes level. The notes step selects notes with it and reads the choice of optional updates,
 * which decides the files planned. Scripts follow from the database levels, and the service step
 * looks at the planned files. UpdateWaits reduces a finished plan to a yes or no.
 */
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
#include "server/ReleaseRollout.h"
#include "server/ReleaseVerification.h"
#include "wizard/SelfUpdate.h"
#include "wizard/ServerFiles.h"

#include <algorithm>

namespace {

// No trailing slash here: this value is passed as a folder to change to, so PlanUpdater adds the
// slash itself when it builds the manifest path of the updater.
const char kUpdateFolder[] = "/Updates/Velmar";
const char kScriptsServerFolder[] = "/Updates/Velmar/SQL";

// A missing file gives that reason alone, since there is no local copy to compare. Otherwise both
// reasons can apply together, and a file that is newer and of another size gets the two joined.
std::string Reason(const DownloadDecision& decision) {
    if (decision.Missing)
        return "mancante";
    std::vector<std::string> reasons;
    if (decision.Newer)
        reasons.push_back("più recente sul server");
    if (decision.OtherSize)
        reasons.push_back("dimensione diversa");
    return JoinedForReading(reasons);
}

} // namespace

UpdatePlan UpdatePlanner::Make() {
    UpdatePlan plan;
    ReadServerFiles(plan);
    FtpSession& ftp = m_context.fetch.ftp;
    // For a held release ReadServerFiles returned before reading the listing and the release file,
    // so the later steps would have nothing valid to work on. The session is closed here because
    // the normal disconnection below is not reached.
    if (!plan.rolloutHeld.empty()) {
        ftp.DoDisconnect();
        return plan;
    }
    ReadDatabases(plan);
    ReadNotes(plan);
    PlanFiles(plan);
    PlanScripts(plan);
    PlanServices(plan);
    if (ftp.IsConnected())
        ftp.DoDisconnect();
    return plan;
}

// Leaves its results in two places: the plan, for the text, and the shared state (ProgramCatalog,
// RemoteProgramFiles, the published levels), which the later steps read. A failure of the
// catalogue, the listing or the release download raises and ends the plan, whereas the busy marker
// is just noted.
void UpdatePlanner::ReadServerFiles(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    FtpSession& ftp = fetch.ftp;
    const std::string& temp = state.TempFolder;
    const ServerFilesContext files{state, wizardState, fetch.log, ftp};

    ftp.DoConnectFTP();
    ftp.RequireConnection();
    if (!ftp.ChangeDirOnHost(kUpdateFolder))
        throw RinnovoError("Impossibile accedere alla cartella degli aggiornamenti");
    // As a run would: a release whose manifest does not hold is refused before it is read on.
    VerifyRelease({state, wizardState, fetch.log, ftp, m_context.registry, fetch.clock});
    // Without a verified release these fields keep their defaults, so the rollout stays at 100.
    // The levels are copied already here so that a plan that stops at the rollout check still has
    // them.
    if (wizardState.VerifiedRelease) {
        plan.releaseVerified = true;
        plan.releaseMadeAt = wizardState.VerifiedRelease->MadeAt;
        plan.releaseRollout = wizardState.VerifiedRelease->Rollout;
        plan.publishedDbLevel = wizardState.VerifiedRelease->DbLevel;
        plan.publishedNotesLevel = wizardState.VerifiedRelease->NotesLevel;
    }
    // As a run would: a release this installation's stage has not reached is left alone.
    plan.rolloutHeld = RolloutHold(wizardState, state.IgnoreRollout);
    if (!plan.rolloutHeld.empty())
        return;
    std::vector<std::string> busy;
    if (ReadBusyMarker(files, temp + "_busy", busy)) {
        plan.busyText = JoinedForReading(busy);
        // An empty busyText means that the server has no marker, so a marker without text needs
        // this wording to remain visible in the plan.
        if (plan.busyText.empty())
            plan.busyText = "(sito impegnato)";
    }
    if (!ReadCatalog(files, temp + "UpdProg.txt", wizardState.ProgramCatalog))
        throw RinnovoError("Impossibile scaricare la directory di aggiornamento");
    RemoteDirectoryContext listing{state, fetch.view, fetch.log, ftp, fetch.clock, fetch.formats};
    if (!DecodeRemoteDirectory(listing, wizardState.ProgramCatalog, m_context.masks,
                               wizardState.RemoteProgramFiles))
        throw RinnovoError("Operazione interrotta");
    // Placed after the listing has been decoded, because the updater is looked up in
    // RemoteProgramFiles.
    PlanUpdater(plan);

    // The release file is requested by its bare name, so the session must be in the update folder
    // again, whatever folder the preceding steps left it in.
    if (!ftp.ChangeFolderStrict(kUpdateFolder))
        throw RinnovoError("Impossibile trovare la directory \"/Updates/Velmar\" sul server");
    if (!FetchReleaseFile(files, temp + "Release.txt"))
        throw RinnovoError("Impossibile scaricare il file \"Release.txt\"");
    ReadReleaseLevels(files, temp + "Release.txt", state.PublishedDbLevel, state.PublishedNotesLevel);
    // The levels of Release.txt replace those taken from the manifest above. The same values stay
    // in the state, where the database, notes and script steps read them.
    plan.publishedDbLevel = state.PublishedDbLevel;
    plan.publishedNotesLevel = state.PublishedNotesLevel;
}

// Two strings carry the outcome. Both empty: no newer updater. Only newUpdater set: a run would
// install it. Both set: it is offered but would be refused, for the reason in newUpdaterRefused.
// For that reason newUpdater is filled before the download and the checks, which can then only add
// a refusal.
void UpdatePlanner::PlanUpdater(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    // The updater the server offers is compared as the self-update compares it, and held to the
    // manifest and to the maker's signature as the self-update holds it; it is not installed.
    const ListingEntry* updater = fetch.wizardState.RemoteProgramFiles.Find("NOLVOUPDATE.EXE");
    // The empty braces stand for no files scheduled so far, so the decision rests on this entry
    // alone.
    if (!updater || updater->Folder.empty() ||
        !DecideDownload(*updater, {}, state, fetch.formats, fetch.log).Download)
        return;
    plan.newUpdater = ListingTimeText(updater->TimeStamp, fetch.formats);
    const std::string copy = state.TempFolder + "NolvoUpdate.EXE";
    if (!fetch.ftp.ChangeDirOnHost(kUpdateFolder) || !fetch.ftp.DownloadFile("NolvoUpdate.EXE", copy)) {
        plan.newUpdaterRefused = "non è stato possibile scaricarla dal server";
        return;
    }
    // A RinnovoError from the manifest check becomes a refusal in the plan, so the remaining steps
    // still run. Other kinds of exception pass through.
    try {
        VerifyFetchedFile(fetch.wizardState, std::string(kUpdateFolder) + "/NolvoUpdate.EXE", copy);
    } catch (const RinnovoError& error) {
        plan.newUpdaterRefused = error.what();
        return;
    }
    std::string problem;
    if (!m_context.selfUpdate.SignatureHolds(copy, problem))
        plan.newUpdaterRefused = problem;
}

// Examines one database at a time over the single dbVelmar connection. A database that cannot be
// read is kept in the plan as unavailable, with its alias, so that the text can mention it.
void UpdatePlanner::ReadDatabases(UpdatePlan& plan) {
    const DatabaseContext& database = m_context.database;
    GlobalState& state = database.state;
    WizardState& wizardState = database.wizardState;
    wizardState.UpdateAliases = SplitCommaText(state.ConfiguredAliases);
    // Sorted without regard to case, so the plan lists the databases in that order; aliases that
    // differ only in case keep their configured order.
    std::stable_sort(wizardState.UpdateAliases.begin(), wizardState.UpdateAliases.end(),
                     [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    // Starting from the published level means databases can only lower it. With 120 published and
    // databases at 118 and 121 the result is 118; with no readable database it stays 120 and
    // ReadNotes gets the same value for both limits.
    m_lowestNotesLevel = state.PublishedNotesLevel;
    for (const std::string& alias : wizardState.UpdateAliases) {
        database.view.SetLabel("lbOp", "Lettura del database \"" + alias + "\"...");
        database.view.Pump();
        PlannedDatabase planned;
        planned.alias = alias;
        int32_t gap = 0;
        // The second read is skipped when the first fails, so an unavailable database may have its
        // notes level filled but not its level. Readers must test available before using either.
        planned.available = ReadNotesLevel(database, alias, planned.notesLevel) &&
                            ReadDbLevel(database, m_context.fetch.clock, alias, planned.level, gap);
        if (planned.available) {
            // The server version, the other updater and the users are asked while the database is
            // still open, before the Close below.
            platform::firebird::OdsVersion ods = database.dbVelmar.Current().Ods();
            planned.serverTooOld = !OdsRecentEnough(ods.major, ods.minor);
            planned.otherUpdater = FindOtherUpdater(database.dbVelmar, ThisProcess());
            planned.daysSinceLevel = gap;
            NameValueList users;
            QueryLoggedOnUsers(database, alias, users);
            planned.users = LoggedOnUsersOf(users);
            m_lowestNotesLevel = std::min(m_lowestNotesLevel, planned.notesLevel);
        }
        // Done for unavailable databases too, so the next alias starts from a closed connection.
        database.dbVelmar.Close();
        plan.databases.push_back(planned);
    }
}

// Needs m_lowestNotesLevel from ReadDatabases and the published notes level from ReadServerFiles:
// together they limit which notes are fetched. It also settles the optional updates, which
// PlanFiles depends on.
void UpdatePlanner::ReadNotes(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    FtpSession& ftp = fetch.ftp;
    // The notes are read one by one into the run's folder: the server's packing page would store a
    // list there and delete an archive afterwards.
    const std::string folder = state.TempFolder + "Modifiche/";
    std::string problem;
    // The folder keeps its trailing slash for joining file names; it is cut off just for the
    // creation.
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
    // Read once the page has been built and shown; an option left unchecked makes PlanFiles drop
    // its archive from the candidates.
    plan.municipalities = fetch.view.IsChecked("cbTabComuni");
    plan.dictionary = fetch.view.IsChecked("cbSYTC");
    // An optional update asked for whose archive neither the server nor this folder has cannot be
    // made: the run would end with its error line.
    for (const auto& [chosen, archive] :
         {std::pair{plan.municipalities, "TABCOMUNI.TRZ"}, std::pair{plan.dictionary, "INDICT.TRZ"}})
        if (chosen && wizardState.RemoteProgramFiles.IndexOfName(archive) < 0 &&
            !platform::FileExists(state.ProgramFolder + archive))
            plan.missingArchives.push_back(archive);
}

// Runs each candidate through DecideDownload and records the outcome without fetching. It must
// follow ReadNotes, which sets the two optional update flags tested here.
void UpdatePlanner::PlanFiles(UpdatePlan& plan) {
    const FetchContext& fetch = m_context.fetch;
    GlobalState& state = fetch.state;
    // A copy, so that removing the optional archives leaves the shared server listing whole.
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
        // An error concerns one file only: it is recorded with its reason and the loop goes on, so
        // the plan can list several refused files at once.
        try {
            DownloadDecision decision = DecideDownload(entry, scheduled, state, fetch.formats, fetch.log);
            if (!decision.Download)
                continue;
            // Recorded after a positive decision, so that the decisions on later entries take into
            // account the files already planned.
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

// Lists the scripts between each readable database's level and the published one. The scripts
// folder is read only if at least one readable database is behind; otherwise the script lists stay
// empty.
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
        // Starts one above the current level and includes the published one: a database at 41 with
        // 44 published gets the scripts of 42, 43 and 44. At or above the published level the loop
        // does not run.
        for (int32_t level = database.level + 1; level <= state.PublishedDbLevel; ++level) {
            std::string name = LevelFileName(level) + ".SQL";
            database.scripts.push_back(name);
            // A script absent from the server stays in both lists, so the text shows the full
            // sequence and then names the gaps.
            if (scripts.IndexOfName(name) < 0)
                database.missingScripts.push_back(name);
        }
    }
}

// Services, the busy marker and missing optional archives do not count. A refused updater does not
// count either, but files or databases can still make the answer true.
bool UpdateWaits(const UpdatePlan& plan) {
    if (!plan.rolloutHeld.empty())
        return false;
    if ((!plan.newUpdater.empty() && plan.newUpdaterRefused.empty()) || !plan.files.empty())
        return true;
    return std::any_of(plan.databases.begin(), plan.databases.end(), [&](const PlannedDatabase& database) {
        // Either kind of lag is enough: a database with no scripts due but notes at 117 against
        // 120 published still makes an update wait.
        return database.available &&
               (!database.scripts.empty() || database.notesLevel < plan.publishedNotesLevel);
    });
}

// Must run after PlanFiles, because a program that is about to be fetched counts as present for
// the maintenance service.
void UpdatePlanner::PlanServices(UpdatePlan& plan) {
    platform::TServiceManager& manager = m_context.services;
    // Read before the service manager is asked, so services left stopped are reported even when
    // the manager cannot be reached. Bits match rows of ServiceTable; test raises for a row of 16
    // or more, so the table must not outgrow the bitset.
    std::bitset<16> owed = ReadServiceRestartRecord(m_context.fetch.state);
    for (size_t row = 0; row < ServiceTable.size(); ++row)
        if (owed.test(row))
            plan.servicesLeftStopped.push_back(ServiceTable[row].DisplayName);
    // Leaves the stop and start lists empty and maintenanceInstall false; the reason tells the
    // reader that these are unknown.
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
        // The full local path is built here since planned files are stored by path, not by bare
        // name.
        const std::string path = m_context.fetch.state.ProgramFolder + name;
        return platform::FileExists(path) ||
               std::any_of(plan.files.begin(), plan.files.end(),
                           [&](const PlannedFile& file) { return SameText(file.path, path); });
    };
    if (present("VelmarMaintenanceService.exe") && present("VelmarMaintenanceControl.exe")) {
        const ServiceTableRow& maintenance = ServiceTable[MaintenanceServiceRow];
        plan.maintenanceInstall = manager.ServiceByName(maintenance.ServiceName) == nullptr;
        // The loop above has already listed the service if its start bit is set, so this avoids
        // naming it twice.
        if (!rows.start.test(MaintenanceServiceRow))
            plan.servicesToStart.push_back(maintenance.DisplayName);
    }
}
