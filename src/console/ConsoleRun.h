#pragma once

class ConsoleView;
class Wizard;

// Drives the wizard on the terminal as an operator would press its buttons: "Avanti >" on the
// first page and on the notes page, "Fine" on the results page. A step that fails ends the run
// with exit code 1 after its message; the run also ends when the operator closes it.
int RunConsoleFlow(Wizard& wizard, ConsoleView& view);
