#include "console/ConsoleRun.h"

#include "console/ConsoleView.h"
#include "wizard/Wizard.h"

namespace {

// Runs one button's handler; an error it raises is shown as the window's error box would.
bool Press(ConsoleView& view, void (Wizard::*handler)(), Wizard& wizard) {
    try {
        (wizard.*handler)();
        return true;
    } catch (const std::exception& error) {
        view.ShowError(error.what());
        return false;
    }
}

} // namespace

int RunConsoleFlow(Wizard& wizard, ConsoleView& view) {
    while (!view.CloseRequested()) {
        WizardPage page = view.CurrentPage();
        switch (page) {
        case WizardPage::nbpInizia:
            if (!Press(view, &Wizard::BtnDownloadClick, wizard))
                return 1;
            break;
        case WizardPage::nbpNoteAgg:
            if (!Press(view, &Wizard::btnNoteAggNextClick, wizard))
                return 1;
            break;
        case WizardPage::nbpAggOpzionali:
            for (const char* box : {"cbTabComuni", "cbSYTC"})
                if (view.Answers().OptionalChosen(box))
                    view.SetChecked(box, true);
            // The update run behind "INIZIA" is not part of this program yet: the run waits here
            // until the operator closes it.
            view.RunUntilClosed();
            return 0;
        case WizardPage::nbpRisultati:
            Press(view, &Wizard::btnFineClick, wizard);
            return wizard.State().ErrorLines.empty() ? 0 : 1;
        default:
            // A step left the wizard on an intermediate page: it did not get through.
            return 1;
        }
        if (view.CurrentPage() == page)
            return 1;
    }
    return 0;
}
