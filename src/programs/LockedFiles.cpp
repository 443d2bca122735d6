#include "programs/LockedFiles.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/FileIo.h"

namespace {

// The updater and its mirror copy: the program step never replaces them (the self-update renames
// the new updater over the old file), so the launcher waiting for the run, or the wizard itself,
// holding them is no obstacle.
bool IsUpdatersOwnFile(const std::string& path, const std::string& folder) {
    std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
        return false;
    std::string name = path.substr(base.size());
    return SameText(name, "NolvoUpdate.EXE") || SameText(name, "~NolvoUpdate.EXE");
}

} // namespace

std::vector<platform::TNetFileInfo> ListLockedFiles(ViewPort& view, const std::string& folder, bool debug) {
    platform::TNetFilesInfo files;
    int32_t status = platform::EnumOpenFiles("", folder, "", files);
    std::vector<platform::TNetFileInfo> rows;
    if (status != platform::NetFileOk) {
        if (debug)
            view.ShowMessage("NetFileEnum result=" + std::to_string(status));
        return rows;
    }
    if (debug)
        view.ShowMessage("NetFileEnum OK: " + std::to_string(files.size()) + " files found");
    for (platform::TNetFileInfo& file : files)
        if (platform::FileExists(file.Path) && !IsUpdatersOwnFile(file.Path, folder))
            rows.push_back(std::move(file));
    return rows;
}

void CheckLockedFiles(ViewPort& view, UpdateLog& log, const std::string& folder, bool debug) {
    std::vector<platform::TNetFileInfo> rows = ListLockedFiles(view, folder, debug);
    if (rows.empty())
        return;
    log.LogMessage("Trovati files condivisi in uso");
    // A check again that fails leaves the dialog's rows as they were; the failure is told.
    DialogResult result = view.ShowLockedFiles(rows, [&view, &log, folder, debug] {
        try {
            return ListLockedFiles(view, folder, debug);
        } catch (const std::exception& error) {
            log.LogMessage("Nuova verifica dei file in uso non riuscita: " + std::string(error.what()));
            throw;
        }
    });
    if (result == DialogResult::Abort)
        throw RinnovoError("Aggiornamento interrotto dall'utente");
}
