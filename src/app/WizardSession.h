#pragma once

#include "common/GlobalState.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "platform/Clock.h"
#include "platform/RunFolder.h"
#include "platform/SettingsStore.h"
#include "wizard/Wizard.h"
#include "wizard/WizardPieces.h"

#include <memory>
#include <string>
#include <vector>

// The product's choice of the pieces through which the wizard reaches the world: libcurl's FTP
// client and page loader, the Firebird connection, the UDP socket and systemd over D-Bus.
WizardPieces ProductPieces();

// One wizard process wired in one place: the settings store and the registry over it, the
// session's state, the clock, the regional formats, the run's private folder, the installed-group
// masks, the log and the wizard made with the product's pieces. main builds the program through
// it, and the tests build theirs the same way with stores, clock and view of their own, so that
// no test passes on wiring the program never has.
class WizardSession {
public:
    WizardSession(platform::SettingsStore store, platform::IClock& clock, RegionalFormats formats,
                  std::string deployFile);
    // The wizard goes first: it still speaks to the log and the view as it ends.
    ~WizardSession();
    WizardSession(const WizardSession&) = delete;
    WizardSession& operator=(const WizardSession&) = delete;

    // The wizard for `view`, the one made before (and its lock) gone first: the run's folder made
    // when there is none yet, the masks read from the settings, the log made, the store's problems
    // sent to the log once the program folder is known (to the error box before). Raises
    // RinnovoError, in Italian, when the run's folder cannot be made.
    Wizard& MakeWizard(ViewPort& view, std::string executablePath, std::vector<std::string> parameters);
    // The wizard made last, and its log; MakeWizard first.
    Wizard& CurrentWizard() { return *m_wizard; }
    UpdateLog& Log() { return *m_log; }
    // The wizard and its log let go, before the view they speak to goes.
    void DropWizard();
    // The run's folder removed with everything in it; the process ends after this.
    void RemoveRunFolder() { m_runFolder.Remove(); }

    GlobalState state;
    platform::SettingsStore store;
    Registry registry{store};
    platform::IClock& clock;
    RegionalFormats formats;
    std::string deployFile;
    WizardPieces pieces = ProductPieces();
    TNolvoReg nolvoReg;

private:
    platform::RunFolder m_runFolder;
    std::unique_ptr<UpdateLog> m_log;
    std::unique_ptr<Wizard> m_wizard;
};
