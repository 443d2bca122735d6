#pragma once

// The operator's stop: SIGINT (Ctrl-C), SIGTERM and SIGHUP. The handlers only record the signal
// and write one byte on a non-blocking pipe of their own, so that a loop waiting in poll() (the
// launcher) or a window's event loop (a socket notifier on StopSignalDescriptor()) wakes up; the
// program acts on the stop at a point of its own choosing. A signal is the process's, so is this
// record: one per process, kept until taken.
namespace platform {

// Installs the handlers (again, after a library replaced them: the database client puts its own
// on these signals, which pass a stop on to the handler they found) and unblocks the three
// signals, so that a stop held back by a blocked mask inherited from the parent is served from
// here on. The pipe is made at the first call; a stop recorded before stays recorded.
void InstallStopSignalHandlers();

// The default actions back (a stop then ends the process at once). What was recorded stays.
void RestoreDefaultStopHandlers();

// The last stop signal received and not yet taken, 0 for none.
int PendingStopSignal();

// Gives the pending stop signal (0 for none) and clears it, emptying the pipe.
int TakeStopSignal();

// The pipe's reading end (non-blocking, closed on exec): readable while a stop may be pending.
// -1 before the handlers were first installed, or when no pipe could be made.
int StopSignalDescriptor();

} // namespace platform
