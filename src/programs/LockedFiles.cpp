#include "programs/LockedFiles.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"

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
        if (platform::FileExists(file.Path))
            rows.push_back(std::move(file));
    return rows;
}

void CheckLockedFiles(ViewPort& view, UpdateLog& log, const std::string& folder, bool debug) {
    std::vector<platform::TNetFileInfo> rows = ListLockedFiles(view, folder, debug);
    if (rows.empty())
        return;
    log.LogMessage("Trovati files condivisi in uso");
    DialogResult result =
        view.ShowLockedFiles(rows, [&view, folder, debug] { return ListLockedFiles(view, folder, debug); });
    if (result == DialogResult::Abort)
        throw RinnovoError("Aggiornamento interrotto dall'utente");
}
