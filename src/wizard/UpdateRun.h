#pragma once

#include "common/Registry.h"
#include "programs/Services.h"
#include "programs/StoreModules.h"
#include "wizard/DatabaseRun.h"

// "INIZIA" on the optional-updates page: the suite is locked and its services stopped, the
// program files are brought up to date (offered again on failure), the databases follow, and the
// run ends on the results page with the services started again. A run that fails leaves the
// suite locked, so that nobody works with half-updated files.
class UpdateRun {
public:
    struct Context {
        const FetchContext& fetch;
        const DatabaseRunContext& databases;
        const ServicesContext& services;
        const ModuleStoreContext& modules;
        const Registry& registry; // the machine's settings keep the release last installed
    };

    explicit UpdateRun(Context context) : m_context(context) {}

    // Catches the run's errors itself and reports them.
    void btnAggOpzionaliNextClick();
    // Raises the errors that end the run.
    void RunUpdate();
    // True when the program step ran to its end; false when it was stopped.
    bool UpdatePrograms();
    // True once a run ended with an error (the suite stays locked).
    bool Failed() const { return m_failed; }

private:
    void ReconnectToServer();
    void UpdateProgramsWithRetry();

    Context m_context;
    bool m_failed = false;
};
