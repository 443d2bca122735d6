#pragma once

#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"

#include <functional>
#include <string>
#include <vector>

class FtpSession;

// The updater keeps itself current: when the server's NolvoUpdate.EXE differs from the local
// one, the new copy is fetched into a staging folder, checked against the maker's signature
// ("NolvoUpdate.EXE.sig" beside it on the server) and only then moved over the real file.
class SelfUpdate {
public:
    // Brings the candidates into the folder as the program fetch does; gives the local paths
    // of the files it scheduled.
    using Fetch = std::function<std::vector<std::string>(
        const std::string& remoteFolder, const std::string& localFolder, const std::string& progressBar,
        const NameValueList& candidates)>;

    struct Context {
        GlobalState& state;
        WizardState& wizardState;
        ViewPort& view;
        UpdateLog& log;
        FtpSession& ftp;
        const RegionalFormats& formats;
        Fetch fetch;
    };

    explicit SelfUpdate(Context context);

    // True when a newer, correctly signed updater now stands in the program folder. Raises
    // "Operazione interrotta" when the run was stopped, and the fetch's errors.
    bool UpdateSelf();

    std::string StagingFolder() const;

private:
    bool InstallStagedCopy();

    Context m_context;
};
