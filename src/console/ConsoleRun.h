#pragma once

class ConsoleView;
class Wizard;

// The unattended run as the program makes it, and as its tests make it: the view is connected
// to the wizard first, so that the 45-second timer reaches the wizard from the start-up on; then
// the start-up runs, then the flow. Returns the exit code (common/ExitCodes.h). A start-up that
// ended on an error (a refusal, missing settings, a failed direct start) ends the run after its
// one message, without pressing anything. With "--plan" the wizard is put in plan mode before
// its start-up, and the plan takes the flow's place.
int RunConsoleWizard(ConsoleView& view, Wizard& wizard);

// Drives the wizard on the terminal as an operator would press its buttons: the title's double
// click when --ignore-busy is given and "Avanti >" on the first page, "Avanti >" on the notes
// page, the optional updates chosen on their page, "Fine" on the results page. A press that
// fails ends the run with kExitFailed after its message; so does a page that a press could not
// leave, or an intermediate page a step stopped on. The results page ends it with kExitFailed
// when the run logged errors or lost its connection, kExitDone otherwise.
int RunConsoleFlow(Wizard& wizard, ConsoleView& view);

// "--plan" in place of the flow: the plan is printed and the run ends, kExitDone when the plan
// could be made, kExitFailed after the message when the server could not be read. With
// "--pending-file" the plan's record is written there, and a plan after which a run would change
// something ends with kExitUpdateWaiting.
int RunConsolePlan(Wizard& wizard, ConsoleView& view);

// "--rollback" in place of the flow: the kept release's program files put back
// (wizard/RollbackRun.h). kExitDone once all are back, kExitStopped after the operator's stop,
// kExitFailed after the message of a refusal or an error.
int RunConsoleRollback(Wizard& wizard, ConsoleView& view);
