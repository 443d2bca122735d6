#pragma once
// What a database bench works with, wired as the wizard wires it for the suite's databases: the
// session's state over a program folder, the embedded engine (whatever server this machine runs),
// the log, the connection, and the context the database steps take. Aliases are read from the
// program folder's alias file; the fallback folder is the bench's, so none of the machine's counts.
#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "common/WizardState.h"
#include "database/DatabaseConnection.h"
#include "database/OpenDatabase.h"
#include "platform/Clock.h"
#include "support/ScriptedView.h"

#include <string>

struct BenchDatabaseSession {
    // `programFolder` and `aliasFallback` without their trailing "/".
    BenchDatabaseSession(const std::string& programFolder, const std::string& aliasFallback) {
        state.ProgramFolder = programFolder + "/";
        m_aliasFallback = aliasFallback + "/";
        wizardState.Deploy.LocalDatabasePort = 0;
        wizardState.Deploy.DatabaseUser = "SYSDBA";
    }
    DatabaseContext Context() {
        return {state, wizardState, view, log, connection, formats, {state.ProgramFolder, m_aliasFallback}};
    }

    GlobalState state;
    WizardState wizardState;
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    DatabaseConnection connection;

private:
    std::string m_aliasFallback;
};
