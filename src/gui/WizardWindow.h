#pragma once

#include <optional>

class QCoreApplication;
class TF_Rinnovo;
class Wizard;

// The window's start as the program makes it, and as the window tests make it: the window is
// connected to the wizard first, so that the start-up's dialogs, its direct start and the
// 45-second timer reach the wizard's handlers; then the start-up sequence runs; then the window
// is shown, centred on the screen. Returns nothing when the window is open and its event loop is
// to run, else the exit code of a start-up that ended the program (a second wizard) or closed
// the window (a backup memorandum refused in the direct start).
std::optional<int> OpenWizardWindow(TF_Rinnovo& window, Wizard& wizard);

// Qt's own texts in Italian (the Yes and No buttons, the print dialog), from Qt's translation
// catalogue. False when the catalogue is not installed; the texts then stay English.
bool InstallItalianTranslation(QCoreApplication& application);
