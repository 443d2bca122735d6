/*
 * Goes through the databases to update, reads each one's notes level with ReadNotesLevel and keeps
 * the lowest. Databases the operator gives up on leave the shared UpdateAliases list, so later
 * steps no longer see them.
 */
#include "database/NotesReadiness.h"

#include "database/Levels.h"

int32_t ReadEveryDatabase(const DatabaseContext& database, const DatabaseReadHandler& onRead) {
    ViewPort& view = database.view;
    std::vector<std::string>& aliases = database.wizardState.UpdateAliases;
    // Starting from the published level caps the result: with 10 published, levels 12 and 9 give
    // 9, while 12 and 11 give 10.
    int32_t lowest = database.state.PublishedNotesLevel;
    // Going downwards, erasing entry i leaves the indexes still to visit unchanged.
    for (size_t i = aliases.size(); i-- > 0;) {
        const std::string alias = aliases[i];
        int32_t level = 0;
        bool read = false;
        for (;;) {
            view.SetLabel("lbConnessioneInfo", "Ricerca aggiornamenti per il database " + alias);
            view.StepProgress("pbConnServ");
            view.Pump();
            if (database.state.DebugMode)
                database.log.LogMessage("DEBUG: ricerca note aggiornamento db \"" + alias + "\"");
            read = ReadNotesLevel(database, alias, level);
            if (read || !view.Ask(Question::DatabaseUnavailable, QuestionStyle::Confirmation,
                                  "Il database \"" + alias + "\" non è disponibile.\r\nProvo di nuovo?"))
                break;
        }
        if (!read) {
            database.log.LogMessage("Il database \"" + alias + "\" non è disponibile");
            aliases.erase(aliases.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // Calling an empty std::function would throw, and ReadLowestNotesLevel passes one.
        if (onRead)
            onRead(alias, level);
        if (level < lowest)
            lowest = level;
    }
    return lowest;
}

int32_t ReadLowestNotesLevel(const NotesContext& context) {
    return ReadEveryDatabase(context.database, {});
}
