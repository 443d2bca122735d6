/*
 * Turns the update notes published on the server into one HTML page and shows it.
 * CollectUpdateNotes gets the lowest level from the readiness pass, fills NotesListing, fetches
 * the selected files and hands over to BuildNotesPage, which writes the page line by line into
 * NotesPage. Both lists live in the wizard state, so BuildNotesPage needs a listing that was
 * filled before. SaveNotesHistory works later on the same page lines and writes them to the
 * program folder.
 */
#include "database/UpdateNotes.h"

#include "common/DateTime.h"
#include "common/HtmlText.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "database/Levels.h"
#include "database/NoteFile.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"
#include "programs/ListingEntry.h"
#include "programs/RemoteDirectory.h"
#include "server/ReleaseVerification.h"

#include <algorithm>
#include <cstdio>

namespace {

// BuildNotesPage writes the head and the end as lines of their own, and SaveNotesHistory finds
// them by comparing whole lines. With a changed text, the lines of history pages already on disk
// would no longer match.
const char* const kPageHead = "<html><head><title>Elenco degli aggiornamenti</title></head><body>";
const char* const kPageEnd = "</body></html>";
const char* const kParagraph = "<p style=\"margin-top: 0; margin-bottom: 0\">";

// Asked again after each long step, because a stop can come while a listing or a fetch is running.
bool SetOff(const NotesContext& context) {
    return context.fetch.state.SetOff();
}

// Uses the same temporary file as the notes page. That works because BuildNotesPage calls it while
// the page is still only in memory, and CollectUpdateNotes writes the file afterwards.
void ShowCommunication(const NotesContext& context, const std::vector<std::string>& body) {
    std::vector<std::string> page = {"<html><head><title>Avviso importante</title></head><body>",
                                     std::string(kParagraph) +
                                         "<font face=\"Trebuchet MS\" color=\"#000000\" size=\"3\">"};
    page.insert(page.end(), body.begin(), body.end());
    page.push_back("</font></p>");
    page.push_back(kPageEnd);
    const std::string file = NotesPageFile(context.fetch.state);
    SaveTextFile(file, page);
    // The page goes whatever the dialog does.
    struct Removed {
        // Refers to the path declared above it, which is destroyed later and so still exists when
        // the destructor runs, also when the dialog raises.
        const std::string& file;
        ~Removed() { std::remove(file.c_str()); }
    } removed{file};
    context.fetch.view.ShowCommunication(file);
}

// The numbers of the header are looked up as text keys. Zero means no subgroup or no private
// group: groups 3, subGroups 2 and privateGroups 0 give "name of 3 - name of 2 (date)".
std::string NoteTitle(const WizardState& wizardState, const NoteHeader& header) {
    std::string title = wizardState.GroupNames.Value(std::to_string(header.groups));
    if (header.subGroups != 0)
        title += " - " + wizardState.SubGroupNames.Value(std::to_string(header.subGroups));
    if (header.privateGroups != 0)
        title += " (" + wizardState.PrivateGroupNames.Value(std::to_string(header.privateGroups)) + ")";
    // The date field is the note's own text: it must not become markup of the page.
    return title + " (" + HtmlEscaped(NoteDateText(header.date)) + ")";
}

} // namespace

std::string NotesFolder(const GlobalState& state) {
    return state.ProgramFolder + "Modifiche/";
}

// Has the file name of the history page but lies in the temporary folder, so the two never share a
// path unless the folders are the same.
std::string NotesPageFile(const GlobalState& state) {
    return state.TempFolder + "Aggiornamenti.html";
}

std::string NotesHistoryFile(const GlobalState& state) {
    return state.ProgramFolder + "Aggiornamenti.html";
}

// The readiness pass comes first because its result is the lower bound of the selection. If it
// raises, the listing of an earlier pass is still untouched.
bool CollectUpdateNotes(const NotesContext& context, const ReadinessPass& readiness) {
    const FetchContext& fetch = context.fetch;
    GlobalState& state = fetch.state;
    WizardState& wizardState = fetch.wizardState;
    int32_t lowest = readiness(context);

    if (state.DebugMode)
        fetch.log.LogMessage("DEBUG: inizio scaricamento note");
    fetch.view.SetLabel("lbConnessioneInfo", "Scaricamento descrizione aggiornamenti");
    // Only this listing counts: notes of an earlier pass may since have left the server.
    wizardState.NotesListing.Clear();
    RemoteDirectoryContext listing{state, fetch.view, fetch.log, fetch.ftp, fetch.clock, fetch.formats};
    if (!ReadRemoteDirectory(listing, kNotesServerFolder, wizardState.NotesListing) || SetOff(context))
        return false;

    SelectByLevel(wizardState.NotesListing, lowest, state.PublishedNotesLevel, NotesFolder(state));
    std::vector<std::string> fetched;
    FetchFiles(fetch, kNotesServerFolder, NotesFolder(state), "pbarNOTE", nullptr, fetched,
               wizardState.NotesListing);
    // A fetch that was stopped leaves notes missing: no page pretends to be complete.
    if (SetOff(context))
        return false;

    // Goes by the listing and the files in the folder, not by what was fetched just now, so a note
    // that was already there is shown too.
    BuildNotesPage(context);
    const std::string page = NotesPageFile(state);
    SaveTextFile(page, wizardState.NotesPage);
    fetch.view.ShowNotesPage(page);
    return true;
}

int BuildNotesPage(const NotesContext& context) {
    return BuildNotesPage(context, NotesFolder(context.fetch.state));
}

// Starts the page over at each call and returns the notes that passed every check. Besides filling
// NotesPage it acts on the view: it ticks check boxes and opens communications while the loop is
// running.
int BuildNotesPage(const NotesContext& context, const std::string& folder) {
    const FetchContext& fetch = context.fetch;
    WizardState& wizardState = fetch.wizardState;
    std::vector<std::string>& page = wizardState.NotesPage;
    page.clear();
    page.push_back(kPageHead);
    page.push_back("<p style=\"background-color: #800000\"><font face=\"Trebuchet MS\" color=\"#FFFFFF\" "
                   "size=4><b>Aggiornamenti disponibili al " +
                   fetch.formats.ShortDate(LocalDateTime(fetch.clock.Now())) + "</b></font></p>");

    const ListingList& listing = wizardState.NotesListing;
    // Sorts positions instead of entries, so the listing keeps its own order. Names that differ
    // only in case stay in listing order: "B", "a", "A" give the positions 1, 2, 0.
    std::vector<size_t> order(listing.Count());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return FoldCase(listing.NameAt(a)) < FoldCase(listing.NameAt(b));
    });

    int shown = 0;
    for (size_t index : order) {
        const ListingEntry& entry = listing.At(index);
        std::vector<std::string> lines;
        if (!IsPlainFileName(entry.FileName) || !platform::FileExists(folder + entry.FileName))
            continue;
        // A note is shown only as the signed release published it.
        VerifyFetchedFile(wizardState, std::string(kNotesServerFolder) + "/" + entry.FileName,
                          folder + entry.FileName);
        if (!ReadTextLines(folder + entry.FileName, lines) || lines.empty())
            continue;
        // The first line of a note is its header and is taken off, so that only the text below it
        // reaches the page and the communication.
        NoteHeader header = ReadNoteHeader(lines.front());
        lines.erase(lines.begin());
        if (!NoteApplies(header, context.masks, wizardState.ProductCode))
            continue;
        // Counted only here, after the file was found, read and matched to the installation. A
        // note passed over earlier must not suppress the closing text for an empty page.
        ++shown;
        page.push_back("<p style=\"background-color: #0000FF; margin-top: 10; margin-bottom: 0\"><font "
                       "face=\"Trebuchet MS\" color=\"#FFFFFF\"><b>" +
                       NoteTitle(wizardState, header) + "</b></font></p>");
        // Category "N" gets no heading line. "F" and "C" also tick an optional update; nothing
        // here unticks one, so a single such note is enough.
        if (header.category != "N") {
            NoteCategory category = CategoryOf(header.category);
            page.push_back(std::string(kParagraph) + "<font face=\"Trebuchet MS\" color=\"#" +
                           category.colour + "\"><b><u>" + category.text + "</u></b></font></p>");
            if (header.category == "F")
                fetch.view.SetChecked("cbSYTC", true);
            else if (header.category == "C")
                fetch.view.SetChecked("cbTabComuni", true);
        }
        page.push_back(std::string(kParagraph) + "<font face=\"Trebuchet MS\" color=\"#000000\">");
        // The body goes in unescaped, because its lines may carry HTML of their own, unlike the
        // date in the title.
        page.insert(page.end(), lines.begin(), lines.end());
        page.push_back("</font></p>");
        page.push_back("");
        if (header.category == "+")
            ShowCommunication(context, lines);
    }
    if (shown == 0)
        page.push_back(
            std::string(kParagraph) +
            "<font face=\"Trebuchet MS\" color=\"#000000\">Anche se non ci sono aggiornamenti "
            "importanti, puoi proseguire per ottenere anche le modifiche meno rilevanti.</font></p>");
    page.push_back(kPageEnd);
    return shown;
}

// Without a readable history file the page is saved as it is. Otherwise notesPage itself is
// replaced, so after the call the caller holds the history together with the notes of this run.
void SaveNotesHistory(const GlobalState& state, std::vector<std::string>& notesPage) {
    const std::string file = NotesHistoryFile(state);
    std::vector<std::string> history;
    if (ReadTextLines(file, history)) {
        history.insert(history.end(), notesPage.begin(), notesPage.end());
        auto end = std::find(history.begin(), history.end(), kPageEnd);
        if (end != history.end())
            history.erase(end);
        auto head = std::find(history.begin(), history.end(), kPageHead);
        if (head != history.end())
            history.erase(head);
        history.insert(history.begin(), kPageHead);
        history.push_back(kPageEnd);
        notesPage = std::move(history);
    }
    SaveTextFile(file, notesPage);
}

void nsbtnPrintClick(ViewPort& view) {
    view.PrintNotesPage();
}
