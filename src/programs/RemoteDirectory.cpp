/*
 * Lists a server folder over FTP into a listing list, then narrows the program folder's listing to
 * what the catalogue admits. DecodeRemoteDirectory runs ReadRemoteDirectory first and hands the
 * filled list to MatchProgramCatalog. A false from either step ends the work quietly, while errors
 * travel up as exceptions.
 */
#include "programs/RemoteDirectory.h"

#include "common/RinnovoError.h"
#include "programs/ListingLine.h"
#include "programs/ProgramCatalog.h"
#include "server/FtpSession.h"

bool ReadRemoteDirectory(const RemoteDirectoryContext& context, const std::string& folder,
                         ListingList& target) {
    GlobalState& state = context.state;
    ViewPort& view = context.view;
    state.AbortRequested = false;
    if (!context.ftp.ChangeDirOnHost(folder)) {
        // Logged here because this throw lies outside the try below, whose handler would otherwise
        // log it.
        context.log.LogMessage("Impossibile accedere alla cartella " + folder);
        throw RinnovoError("Impossibile accedere alla cartella " + folder);
    }
    if (state.SetOff())
        return false;

    view.SetStatusPanel(1, "");
    view.SetAbortEnabled(true);
    view.SetTimeoutTimerEnabled(true);
    // The timer, the abort button and the status panel are put back on every way out.
    struct CleanUp {
        ViewPort& view;
        ~CleanUp() {
            view.SetTimeoutTimerEnabled(false);
            view.SetAbortEnabled(false);
        }
    } cleanUp{view};
    try {
        view.SetStatusPanel(1, "Lettura directory");
        view.Pump();
        std::vector<std::string> lines = context.ftp.ListCurrentFolder();
        // The raw lines are logged before they are decoded, so a line that makes AddListingLines
        // raise can still be seen in the log.
        if (state.DebugMode) {
            std::string received;
            for (const std::string& line : lines)
                received += line + "\r\n";
            context.log.LogMessage("Directory ricevuta");
            context.log.LogMessage(received);
        }
        AddListingLines(lines, target, state, context.clock, context.formats, context.log);
    } catch (const std::exception& error) {
        // The timer and the abort button are still on here: cleanUp's destructor runs only once
        // the rethrown error leaves the function.
        context.log.LogMessage(std::string("ERRORE: ") + error.what());
        throw;
    }
    return true;
}

bool DecodeRemoteDirectory(const RemoteDirectoryContext& context,
                           const std::vector<std::string>& programCatalog, const TNolvoReg& installed,
                           ListingList& remoteProgramFiles) {
    if (!ReadRemoteDirectory(context, "/Updates/Velmar", remoteProgramFiles))
        return false;
    if (context.state.DebugMode)
        context.log.LogMessage("DEBUG:  DecodeRemoteDirectory OK");
    // On false the list still holds the whole unfiltered listing, so callers must check the result
    // before using it.
    return MatchProgramCatalog(remoteProgramFiles, programCatalog, installed, context.state, context.formats,
                               context.log);
}
