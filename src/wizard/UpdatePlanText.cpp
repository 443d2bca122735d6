/*
 * Turns a finished UpdatePlan into the Italian lines shown to the operator, reading nothing but
 * the plan itself. The lines follow the plan's subjects: server and updater, programs, databases,
 * notes and optional updates, then services. Conditions that would stop or question a run are
 * worded as such, often with the command line option that answers them. A held release cuts the
 * text short after its reason.
 */
#include "wizard/UpdatePlan.h"

#include "common/TextFields.h"

std::vector<std::string> PlanText(const UpdatePlan& plan) {
    std::vector<std::string> lines = {"== Piano dell'aggiornamento (nessuna modifica è stata fatta) =="};
    auto add = [&](const std::string& line) { lines.push_back(line); };
    if (!plan.rolloutHeld.empty()) {
        add(plan.rolloutHeld);
        add("Un aggiornamento non cambierebbe nulla (--ignore-rollout per prendere subito il rilascio).");
        // The other fields of a held plan are largely at their defaults, and printing them would
        // wrongly report no programs and no databases.
        return lines;
    }
    // Does not end the text: the planner read the rest despite the marker, so the operator still
    // sees what would follow.
    if (!plan.busyText.empty())
        add("Il server degli aggiornamenti è impegnato: " + plan.busyText +
            ". Un aggiornamento non partirebbe (--ignore-busy per ignorarlo).");
    add("Livello pubblicato: database " + std::to_string(plan.publishedDbLevel) + ", note " +
        std::to_string(plan.publishedNotesLevel) + ".");
    // The three branches mirror the pair of strings set by PlanUpdater: none offered, offered and
    // acceptable, offered but refused.
    if (plan.newUpdater.empty())
        add("NolvoUpdate.EXE è aggiornato.");
    else if (plan.newUpdaterRefused.empty())
        add("Il server offre una nuova versione di NolvoUpdate.EXE (" + plan.newUpdater +
            "): un aggiornamento la installerebbe e ripartirebbe con essa (non installata nel piano).");
    else
        add("Il server offre una nuova versione di NolvoUpdate.EXE (" + plan.newUpdater +
            "), ma un aggiornamento la rifiuterebbe (" + plan.newUpdaterRefused +
            ") e proseguirebbe con questa versione.");
    add("Verrebbe chiesto se è stato fatto il backup dei dati di Velmar (--backup-confirmed).");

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
    // Gathered over the databases and reported once after the loop, however many of them exceed
    // the limit.
    bool longGap = false;
    for (const PlannedDatabase& database : plan.databases) {
        const std::string name = "  " + database.alias + ": ";
        // The levels of an unreadable database may be mere defaults, so nothing more is said of it
        // and it takes no part in the long gap check.
        if (!database.available) {
            add(name + "non disponibile: verrebbe chiesto se riprovare (--database-retry), con no resterebbe "
                       "escluso.");
            continue;
        }
        // This finding and the next do not skip the rest, so one database can show several
        // obstacles together with its levels.
        if (database.serverTooOld)
            add(name + "Firebird precedente alla versione 2.5: l'aggiornamento si fermerebbe.");
        if (database.otherUpdater)
            add(name + "un altro Rinnovo lo sta aggiornando (PC " + database.otherUpdater->host +
                ", processo " + std::to_string(database.otherUpdater->pid) +
                "): l'aggiornamento si fermerebbe.");
        // PlanScripts leaves the list empty when the level is equal to or above the published one,
        // so the comparison tells the two apart: with 44 published, 45 is reported as higher and
        // 44 as up to date.
        if (database.scripts.empty())
            add(name + "livello " + std::to_string(database.level) +
                (database.level > plan.publishedDbLevel ? ", superiore a quello pubblicato: nessuno script."
                                                        : ", aggiornato: nessuno script."));
        else
            add(name + "livello " + std::to_string(database.level) + " -> " +
                std::to_string(plan.publishedDbLevel) + ", script " + JoinedForReading(database.scripts) +
                ".");
        // These names also appear in the script list just printed; this line singles out the ones
        // that would stop the run.
        if (!database.missingScripts.empty())
            add(name + "mancano sul server " + JoinedForReading(database.missingScripts) +
                ": l'aggiornamento si fermerebbe prima di modificare i database.");
        if (database.notesLevel < plan.publishedNotesLevel)
            add(name + "livello delle note " + std::to_string(database.notesLevel) + " -> " +
                std::to_string(plan.publishedNotesLevel) + ".");
        for (const LoggedOnUser& user : database.users)
            add(name + "collegato " + user.UserName + " (" + user.ComputerName + ", " + user.Application +
                "): verrebbe chiesto come proseguire (--logged-users).");
        // Strictly more than 200: a gap of 200 days asks for no confirmation, 201 does.
        longGap = longGap || database.daysSinceLevel > 200;
    }
    if (plan.databases.empty())
        add("  nessuno.");
    if (longGap)
        add("Un database non viene aggiornato da più di 200 giorni: verrebbe chiesta conferma "
            "(--accept-long-update).");

    add("Note da mostrare: " + std::to_string(plan.notesShown) + " (la pagina qui sopra).");
    // The explicit std::string is needed because two character literals cannot be joined with +.
    add(std::string("Aggiornamenti opzionali: tabelle province e comuni ") +
        (plan.municipalities ? "sì" : "no") + ", dizionario della struttura dati " +
        (plan.dictionary ? "sì" : "no") + ".");
    for (const std::string& archive : plan.missingArchives)
        add("L'archivio \"" + archive +
            "\" di un aggiornamento opzionale richiesto non è sul server: "
            "quell'aggiornamento non verrebbe fatto e l'esecuzione terminerebbe con un errore.");

    // Stands outside the branch below because the planner finds these services from its own
    // record, even when the service manager does not answer.
    if (!plan.servicesLeftStopped.empty())
        add("Servizi lasciati fermi da un aggiornamento che non è terminato: " +
            JoinedForReading(plan.servicesLeftStopped) + ". Il prossimo avvio di Rinnovo li riavvia.");
    // When the manager could not be reached the lists are empty for lack of an answer, so printing
    // "nessuno" would mislead; the reason is given in their place.
    if (!plan.servicesUnreachable.empty()) {
        add("Gestore dei servizi di sistema non raggiungibile (" + plan.servicesUnreachable +
            "): i servizi non verrebbero toccati.");
    } else {
        add("Servizi da fermare: " +
            (plan.servicesToStop.empty() ? "nessuno" : JoinedForReading(plan.servicesToStop)) + ".");
        add("Servizi da avviare alla fine: " +
            (plan.servicesToStart.empty() ? "nessuno" : JoinedForReading(plan.servicesToStart)) + ".");
        if (plan.maintenanceInstall)
            add("Il servizio \"VelmarMaintenance\" verrebbe installato.");
    }
    return lines;
}
