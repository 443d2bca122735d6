#pragma once

#include "database/OpenDatabase.h"
#include "programs/FetchFiles.h"
#include "programs/Services.h"

// --rollback: the program files of the newest kept release (programs/PreviousRelease.h) are put
// back as a run replaces files: the suite locked, its services stopped and started again, the
// locked-files check, every file written beside its place before any is replaced. It refuses,
// with the reason, when nothing is kept or a kept file no longer matches its record. It never
// touches a database: levels go forward only, so it says at which level each one stays, which
// the programs put back must be able to work with.
class RollbackRun {
public:
    struct Context {
        const FetchContext& fetch;
        const DatabaseContext& databases;
        const ServicesContext& services;
    };

    explicit RollbackRun(Context context) : m_context(context) {}

    // Raises the errors that end it, the refusals among them, after showing them.
    void Run();
    // From the suite's lock to the end.
    bool UnderWay() const { return m_underWay; }
    // Starts again what the rollback stopped, once, and unlocks the suite when no file was
    // touched and no earlier run had left it locked: its own end does it, and so does every end
    // of the program while it is under way.
    void Restore();

private:
    // The level each database to update stays at, for the operator.
    std::string DatabaseLevelsText();

    Context m_context;
    bool m_underWay = false;
    bool m_servicesOwed = false;
    bool m_lockOwed = false; // the rollback locked the suite and no file was touched yet
};
