#pragma once

#include "common/ViewPort.h"
#include "database/NotesReadiness.h"

#include <string>
#include <vector>

// The notes page: the update notes between the lowest notes level of the databases and the
// published one, filtered by what the installation has, as one HTML page in the temporary
// folder (pages are Windows-1252, CR LF), and its history in the program folder.

// The notes folder on the server and its local copy.
std::string NotesFolder(const GlobalState& state);
std::string NotesPageFile(const GlobalState& state);
std::string NotesHistoryFile(const GlobalState& state);

// Runs the readiness pass, lists the server's notes, fetches the ones between the levels and
// shows the page built from them. False when the listing or the fetch was stopped; errors of the
// listing, the fetch and the readiness pass raise.
[[nodiscard]] bool CollectUpdateNotes(const NotesContext& context,
                                      const ReadinessPass& readiness = ReadLowestNotesLevel);

// NotesPage from the notes of NotesListing found in the notes folder (with its trailing
// separator; a plan reads them from its private folder); ticks the optional updates that notes
// ask for and shows each important communication. Gives the number of notes the page shows.
int BuildNotesPage(const NotesContext& context);
int BuildNotesPage(const NotesContext& context, const std::string& notesFolder);

// Merges NotesPage after the notes of the history page and writes the history page.
void SaveNotesHistory(const GlobalState& state, std::vector<std::string>& notesPage);

// The print link of the notes page.
void nsbtnPrintClick(ViewPort& view);
