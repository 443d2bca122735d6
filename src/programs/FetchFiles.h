#pragma once

#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FtpSession;
namespace platform {
class PageLoader;
}

// Bringing remote files onto the local disk: the candidates that differ from their local copies
// are listed for the server, which packs them into one zip archive when its packing page is
// loaded; the archive is fetched into the local folder and, in one pass that tests all of it,
// each file asked for is written to its own local path (nothing else in the archive is); then
// the archive is removed on both sides. The local copy goes also when the fetch fails (a part of
// it, or an archive that failed its test, is of no use), except the program step's, which waits
// in the staging folder for the next run unless it is of no use.
struct FetchContext {
    GlobalState& state;
    WizardState& wizardState;
    ViewPort& view;
    UpdateLog& log;
    FtpSession& ftp;
    platform::PageLoader& page;
    const platform::IClock& clock;
    const RegionalFormats& formats;
};

// One module record per candidate for the module store: the Id, and the comma text of
// APPM_ID, APPM_MODULE_NAME, APPM_MODULE_TIMESTAMP and APPM_MODULE_SIZE.
struct ModuleRecord {
    int32_t Id = -1;
    std::string Text;
};

// Raises RinnovoError on any failure; stops early without an error when the run is stopped.
// `fetched` receives the local path of every file scheduled, in candidate order. Each file goes
// to its candidate's Folder. The updater's own file (NolvoUpdate.EXE in the program folder) is
// always left out: only FetchUpdaterToStaging brings it.
void FetchFiles(const FetchContext& context, const std::string& remoteFolder, std::string localFolder,
                const std::string& progressBar, std::vector<ModuleRecord>* moduleProps,
                std::vector<std::string>& fetched, const ListingList& candidates);

// The program step's fetch, made while the suite still runs: as FetchFiles into the program
// folder, with the archive kept in the staging folder (see StagedArchive) until its files are in
// place, and whether a program file is held by another process left to `beforeReplacing`.
// That runs once every new file waits complete and checked beside the one it replaces, before the
// first is replaced: it stops the suite; what it raises ends the fetch with nothing replaced.
void FetchProgramFiles(const FetchContext& context, const std::string& remoteFolder,
                       const std::string& localFolder, const std::string& progressBar,
                       std::vector<ModuleRecord>* moduleProps, std::vector<std::string>& fetched,
                       const ListingList& candidates, const std::function<void()>& beforeReplacing);

// The self-update's fetch, the one fetch that takes the updater: its candidate among
// `candidates` is compared with the real file in the program folder, and a newer copy is written
// to `stagedPath` instead, to be checked there before it replaces the real file. Other
// candidates are left out. True when a copy was fetched; raises as FetchFiles.
[[nodiscard]] bool FetchUpdaterToStaging(const FetchContext& context, const std::string& remoteFolder,
                                         const ListingList& candidates, const std::string& stagedPath,
                                         const std::string& progressBar);

// True when `localPath` is the updater's own file: NolvoUpdate.EXE, in any case, in the program
// folder (also when reached through another name of that folder).
bool IsUpdaterFile(const std::string& localPath, const GlobalState& state);

// True when the page finished loading; false when `timeOutMs` passed first (0 or less: no limit).
// Raises RinnovoError ("Richiesta al sito non riuscita", the address and the reason) when the
// page could not be loaded: no answer, or an HTTP error status.
[[nodiscard]] bool RequestPage(const FetchContext& context, const std::string& address, int64_t timeOutMs);

// Milliseconds from one reading of the 32-bit tick counter to a later one, across a wrap.
uint32_t ElapsedTicks(uint32_t start, uint32_t now);

// The address of the server's packing page for this installation's list.
std::string PackingPageAddress(const WizardState& wizardState, uint64_t tick);
