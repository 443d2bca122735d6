#pragma once

#include "common/Registry.h"
#include "modules/StoreModules.h"
#include "programs/Services.h"
#include "wizard/DatabaseRun.h"

// "INIZIA" on the optional-updates page: the program files are fetched and checked while the
// suite still runs; then the suite is locked and its services stopped, the program files are put
// in place (offered again on failure), the databases follow, and the run ends on the results page
// with the services started again. The suite is unlocked only when programs and databases were
// brought up to date together, or when the run ended before it changed anything; otherwise it
// stays locked, so that nobody works with half-updated files.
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
    [[nodiscard]] bool UpdatePrograms();
    // True once a run ended with an error, or without bringing programs and databases up to date
    // together with the suite left locked (a stop after something had changed).
    bool Failed() const { return m_failed; }
    // From the suite's lock to the results page.
    bool UnderWay() const { return m_underWay; }
    // Starts again what the run stopped, once: the run's own end does it, and so does every end
    // of the program while the run is under way (an unanswered question, the timer).
    void Unlock();
    void RestoreServices();

private:
    void ReconnectToServer();
    // Once per run, just before the first program file is replaced (or the databases, when none
    // is): the suite locked, its services stopped, the locked-files check; then, on every
    // attempt, whether another process still holds a program file, or keeps one of `replacing`
    // from being written.
    void StopTheSuite(const std::vector<std::string>& replacing);
    void UpdateProgramsWithRetry();
    // Something of the installation changed: a program file replaced, the module store written, a
    // database level committed.
    bool ChangedAnything() const;
    // How the run ended, told to the operator and settled for the report and the lock.
    void Conclude(const std::exception_ptr& failure);

    Context m_context;
    bool m_failed = false;
    bool m_underWay = false;
    bool m_servicesOwed = false;
    bool m_modulesStored = false;
    bool m_databasesDone = false;
    bool m_earlierRunUnfinished = false; // the suite was still locked when the run began
    bool m_lockTaken = false;            // this run locked the suite
    bool m_servicesStopped = false;      // this run stopped the suite's services
    bool m_suiteStopped = false;         // locked, services stopped, locked files checked
    bool m_replacing = false;            // the program files are being put in place
    std::string m_keptRelease;           // where the program step keeps what it replaces
};
