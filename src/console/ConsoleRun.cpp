#include "console/ConsoleRun.h"

#include "common/ExitCodes.h"
#include "console/ConsoleView.h"
#include "wizard/HandlerBoundary.h"
#include "wizard/Wizard.h"

namespace {

// Presses one button: its handler runs behind the boundary, as a click in the window does.
bool Press(ConsoleView& view, void (Wizard::*handler)(), Wizard& wizard) {
    return RunHandler(view, [&] { (wizard.*handler)(); });
}

} // namespace

int RunConsoleWizard(ConsoleView& view, Wizard& wizard) {
    view.SetWizard(&wizard);
    const bool plan = view.Answers().Plan();
    if (plan)
        wizard.EnterPlanMode(view.Answers().PendingFile());
    if (view.Answers().IgnoreRollout())
        wizard.IgnoreRollout();
    if (wizard.FormCreate() == Wizard::StartOutcome::EndProcess)
        return plan ? wizard.EndPlanFailed("Programma già aperto") : kExitFailed;
    if (view.WindowClosed())
        return kExitDone;
    if (wizard.StartupFailed())
        return plan ? wizard.EndPlanFailed(wizard.Global().Record.Error) : kExitFailed;
    if (view.Answers().Rollback())
        return RunConsoleRollback(wizard, view);
    return plan ? RunConsolePlan(wizard, view) : RunConsoleFlow(wizard, view);
}

int RunConsoleRollback(Wizard& wizard, ConsoleView& view) {
    bool done = RunHandler(view, [&] { wizard.Rollback(); });
    if (wizard.StopSignalled())
        return kExitStopped;
    return done && wizard.Global().Record.RollbackEnded ? kExitDone : kExitFailed;
}

int RunConsolePlan(Wizard& wizard, ConsoleView& view) {
    // The optional updates given up front count as chosen, beside those the notes ask for.
    for (const char* box : {"cbTabComuni", "cbSYTC"})
        if (view.Answers().OptionalChosen(box))
            view.SetChecked(box, true);
    std::string failure;
    if (!RunHandler(
            view, [&] { wizard.PlanUpdate(); }, &failure))
        return wizard.EndPlanFailed(failure);
    return wizard.EndPlan();
}

int RunConsoleFlow(Wizard& wizard, ConsoleView& view) {
    while (!view.WindowClosed()) {
        // Between two presses, as between two clicks, the operator's stop is served.
        view.Pump();
        // A stop during the update run ends the program once the run has put back what it stopped.
        if (wizard.StopSignalled())
            return kExitStopped;
        WizardPage page = view.CurrentPage();
        switch (page) {
        case WizardPage::nbpInizia:
            if (view.Answers().IgnoreBusy() && !Press(view, &Wizard::lbInfoTitleDblClick, wizard))
                return kExitFailed;
            if (!Press(view, &Wizard::BtnDownloadClick, wizard))
                return kExitFailed;
            break;
        case WizardPage::nbpNoteAgg:
            if (!Press(view, &Wizard::btnNoteAggNextClick, wizard))
                return kExitFailed;
            break;
        case WizardPage::nbpAggOpzionali:
            for (const char* box : {"cbTabComuni", "cbSYTC"})
                if (view.Answers().OptionalChosen(box))
                    view.SetChecked(box, true);
            view.ShowMessage(std::string("Aggiornamenti opzionali: tabelle province e comuni ") +
                             (view.IsChecked("cbTabComuni") ? "sì" : "no") +
                             ", dizionario della struttura dati " + (view.IsChecked("cbSYTC") ? "sì" : "no") +
                             ".");
            // "INIZIA": the run reports its own errors and ends on the results page.
            Press(view, &Wizard::btnAggOpzionaliNextClick, wizard);
            break;
        case WizardPage::nbpRisultati: {
            bool failed = !wizard.State().ErrorLines.empty() || wizard.Global().ConnectionFailed ||
                          wizard.UpdateFailed();
            Press(view, &Wizard::btnFineClick, wizard);
            return failed ? kExitFailed : kExitDone;
        }
        default:
            // A step left the wizard on an intermediate page: it did not get through.
            return kExitFailed;
        }
        if (!view.WindowClosed() && view.CurrentPage() == page)
            return kExitFailed;
    }
    return kExitDone;
}
