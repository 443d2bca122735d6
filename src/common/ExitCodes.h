#pragma once

// The exit codes of the wizard and of a launcher that waits for it, as an unattended caller
// reads them. The README lists them.
enum ExitCode : int {
    kExitDone = 0,       // the run went through, or the operator closed the wizard
    kExitFailed = 1,     // an error ended the run; the message before says which
    kExitUnanswered = 2, // a question had no answer given up front, or an option is wrong
    kExitStopped = 3,    // the operator stopped the run (Ctrl-C, SIGTERM, SIGHUP)
    kExitNoResult = 4,   // the wizard ended without giving its result (it crashed or was killed)
    // "--plan --pending-file" only: the check went through and a run would change something here.
    // Ten, apart from the others, so that a scheduled check reads it as news, not as a failure.
    kExitUpdateWaiting = 10,
};
