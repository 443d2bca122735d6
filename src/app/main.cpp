// NolvoUpdate.EXE: a start without "MIRROREXE" is the launcher; the mirror copy started with
// "MIRROREXE" is the wizard, in the window or, with RINNOVO_UI=console, on the terminal.
#include "app/Launcher.h"
#include "app/ProgramFolder.h"
#include "app/WizardSession.h"
#include "common/DeploySettings.h"
#include "common/ExitCodes.h"
#include "common/RegionalFormats.h"
#include "common/RinnovoError.h"
#include "console/ConsoleAnswers.h"
#include "console/ConsoleRun.h"
#include "console/ConsoleView.h"
#include "console/Usage.h"
#include "gui/TF_Rinnovo.h"
#include "gui/WizardWindow.h"
#include "platform/Clock.h"
#include "platform/HostInfo.h"
#include "platform/RunResult.h"
#include "platform/SettingsStore.h"
#include "platform/StopSignals.h"
#include "wizard/Wizard.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Options given on the command line ("--console", "--backup-confirmed", ...) go into the
// environment, which the mirror and the restarted updater inherit; the rest are parameters.
// Raises RinnovoError for an options file that cannot be believed or read.
std::vector<std::string> MoveOptionsToEnvironment(std::vector<std::string> parameters) {
    std::vector<std::string> options = ConsoleAnswers::TakeOptions(parameters);
    ConsoleAnswers::ExpandOptionsFiles(options);
    std::vector<std::string> answers;
    for (const std::string& option : options) {
        if (option == "console")
            setenv("RINNOVO_UI", "console", 1);
        else
            answers.push_back(option);
        // A plan and a rollback are on the terminal.
        if (option == "plan" || option == "rollback")
            setenv("RINNOVO_UI", "console", 1);
    }
    if (!answers.empty()) {
        std::string previous = platform::EnvironmentValue("RINNOVO_ANSWERS");
        std::string joined = ConsoleAnswers::ToEnvironmentText(answers);
        setenv("RINNOVO_ANSWERS", (previous.empty() ? joined : previous + "," + joined).c_str(), 1);
    }
    return parameters;
}

bool OptionGiven(bool (ConsoleAnswers::*option)() const) {
    try {
        return (ConsoleAnswers::FromEnvironment().*option)();
    } catch (const RinnovoError&) {
        return false; // the launcher reports the options it does not know
    }
}

bool PlanChosen() {
    return OptionGiven(&ConsoleAnswers::Plan);
}

bool RollbackChosen() {
    return OptionGiven(&ConsoleAnswers::Rollback);
}

bool DisplayAvailable() {
    return !platform::EnvironmentValue("DISPLAY").empty() ||
           !platform::EnvironmentValue("WAYLAND_DISPLAY").empty() ||
           !platform::EnvironmentValue("QT_QPA_PLATFORM").empty();
}

bool ConsoleMode() {
    return platform::EnvironmentValue("RINNOVO_UI") == "console" || !DisplayAvailable();
}

bool ConsoleChosen() {
    // Without a display the window cannot open: say so instead of failing inside the toolkit.
    if (platform::EnvironmentValue("RINNOVO_UI") != "console" && !DisplayAvailable())
        std::fprintf(stderr,
                     "Nessuno schermo disponibile: Rinnovo prosegue senza finestra (RINNOVO_UI=console).\n");
    return ConsoleMode();
}

// A start that cannot go on has no window yet: its message goes to the terminal and, where the
// wizard would open a window, to a message box.
void ShowStartRefusal(int argc, char** argv, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!ConsoleMode()) {
        QApplication application(argc, argv);
        InstallItalianTranslation(application);
        QMessageBox::warning(nullptr, QStringLiteral("Velmar - Rinnovo"), QString::fromStdString(message));
    }
}

// Every end of the wizard process goes here, so that a launcher waiting for the run learns how
// it ended.
[[noreturn]] void EndWizardProcess(int code) {
    platform::ReportRunResult(code);
    std::fflush(nullptr);
    std::_Exit(code);
}

// The program's own session: the stores where this platform keeps them, the machine's clock and
// the regional formats of its locale.
struct Session {
    platform::SystemClock clock;
    WizardSession wizard{platform::SettingsStore::FromEnvironment(), clock,
                         RegionalFormats::FromEnvironment(), DeploySettings::DefaultPath()};
};

// How the views end the program at once: the run's folder goes first.
std::function<void(int)> EndOfRun(Session& session) {
    return [&session](int code) {
        session.wizard.RemoveRunFolder();
        EndWizardProcess(code);
    };
}

// run: the view's own start and loop, giving the exit code.
[[noreturn]] void RunWizard(Session& session, ViewPort& view, const std::string& executablePath,
                            const std::vector<std::string>& parameters,
                            const std::function<int(Wizard&)>& run) {
    Wizard* wizard = nullptr;
    try {
        wizard = &session.wizard.MakeWizard(view, executablePath, parameters);
    } catch (const RinnovoError& error) {
        view.ShowError(error.what());
        EndWizardProcess(kExitFailed);
    }
    int code = run(*wizard);
    wizard->FormDestroy();
    // The process ends here, before the connection to the databases is let go: the embedded
    // database engine can spin for minutes in that last detach (seen after the users check) and
    // hold up every other program that uses it. Work is committed by then; the engine releases
    // what a process held when it is gone.
    session.wizard.RemoveRunFolder();
    EndWizardProcess(code);
}

[[noreturn]] void ConsoleWizardMain(const std::string& executablePath,
                                    const std::vector<std::string>& parameters) {
    ConsoleAnswers answers;
    try {
        answers = ConsoleAnswers::FromEnvironment();
    } catch (const RinnovoError& error) {
        std::fprintf(stderr, "ERRORE: %s\n", error.what());
        EndWizardProcess(kExitUnanswered);
    }
    Session session;
    ConsoleView view(answers, session.clock, stdout, stderr, EndOfRun(session));
    RunWizard(session, view, executablePath, parameters,
              [&](Wizard& wizard) { return RunConsoleWizard(view, wizard); });
}

[[noreturn]] void WindowWizardMain(int argc, char** argv, const std::string& executablePath,
                                   const std::vector<std::string>& parameters) {
    QApplication application(argc, argv);
    InstallItalianTranslation(application);
    Session session;
    TF_Rinnovo window(nullptr, EndOfRun(session));
    // The operator's stop in the window: the handlers were put in place before the wizard
    // announced itself, so a stop that came before the window existed is still pending and the
    // notifier fires at the first events served.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (platform::StopSignalDescriptor() >= 0) {
        stopNotifier =
            std::make_unique<QSocketNotifier>(platform::StopSignalDescriptor(), QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&window] {
            if (platform::TakeStopSignal())
                window.OperatorStop();
        });
    }
    RunWizard(session, window, executablePath, parameters, [&](Wizard& wizard) {
        if (OptionGiven(&ConsoleAnswers::IgnoreRollout))
            wizard.IgnoreRollout();
        if (std::optional<int> ended = OpenWizardWindow(window, wizard))
            return *ended;
        return application.exec();
    });
}

// The launcher. The first launcher of an unattended run waits for the wizard that ends the run
// (across the mirror and the restart after a self-update) and ends with its exit code; a
// launcher started within the run, or in front of the window, ends once it started the mirror.
int LauncherMain(int argc, char** argv, const std::string& executablePath,
                 const std::vector<std::string>& parameters) {
    // A stop from here on is served: before the mirror is started it ends this launcher, after
    // that the launcher that waits passes it on.
    platform::InstallStopSignalHandlers();
    auto stopped = [] {
        std::fprintf(stderr, "Esecuzione interrotta dall'operatore.\n");
        platform::ReportRunResult(kExitStopped);
        return kExitStopped;
    };
    try {
        ConsoleAnswers::FromEnvironment();
    } catch (const RinnovoError& error) {
        std::fprintf(stderr, "ERRORE: %s\n", error.what());
        platform::ReportRunResult(kExitUnanswered);
        return kExitUnanswered;
    }
    auto showMessage = [&](const std::string& message) { ShowStartRefusal(argc, argv, message); };
    std::unique_ptr<platform::RunResultReader> result;
    if (ConsoleMode() && platform::RunResultDescriptor() < 0)
        result = platform::RunResultReader::Open();
    platform::SystemClock clock;
    int code = RunLauncher(executablePath, parameters, ReadLauncherTimings(DeploySettings::DefaultPath()),
                           clock, showMessage);
    if (code == kExitStopped)
        return stopped();
    if (code != kExitDone) {
        platform::ReportRunResult(code);
        return code;
    }
    if (!result)
        return code;
    std::optional<int> runCode = result->Wait();
    if (!runCode) {
        // Stopped while no wizard took the run over (its start failed): nothing else ran.
        if (result->StopReceived() && !result->TakenOverByAnother())
            return stopped();
        std::fprintf(stderr, "Rinnovo si è chiuso senza comunicare l'esito dell'esecuzione.\n");
        return kExitNoResult;
    }
    return *runCode;
}

} // namespace

int main(int argc, char** argv) {
    // The usage is for anyone who asks, before anything else: no rights, display or settings needed.
    if (std::any_of(argv + 1, argv + argc,
                    [](const char* argument) { return std::strcmp(argument, "--help") == 0; })) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitDone;
    }

    // The Windows build asks for administrator rights in its manifest; here the program
    // refuses to run without them rather than fail half-way through an update.
    if (!platform::HasAdministratorRights()) {
        std::fprintf(stderr,
                     "Rinnovo deve essere avviato con i diritti di amministratore (ad esempio con sudo).\n");
        return kExitFailed;
    }

    std::vector<std::string> parameters;
    try {
        parameters = MoveOptionsToEnvironment({argv + 1, argv + argc});
    } catch (const RinnovoError& error) {
        std::fprintf(stderr, "ERRORE: %s\n", error.what());
        return kExitUnanswered;
    }
    // Root writes in the program folder and runs programs from it: a folder another user could
    // change is refused before anything is read or written there, the mirror copy included.
    bool wizardProcess = !PlanChosen() && !parameters.empty() && parameters[0] == "MIRROREXE";
    ProgramStart start = CheckProgramStart(wizardProcess);
    if (!start.refusal.empty()) {
        ShowStartRefusal(argc, argv, start.refusal);
        platform::ReportRunResult(kExitFailed);
        return kExitFailed;
    }
    const std::string& executablePath = start.executablePath;
    // A plan changes nothing, the mirror copy included, and replaces no updater: it runs in the
    // process the operator started.
    if (PlanChosen()) {
        if (parameters.empty() || parameters[0] != "MIRROREXE")
            parameters.insert(parameters.begin(), "MIRROREXE");
        ConsoleWizardMain(executablePath, parameters);
    }
    // A rollback never puts back the updater, so it needs no mirror copy either: it runs in the
    // process the operator started, and serves the operator's stop so that the services it
    // stopped start again.
    if (RollbackChosen()) {
        if (parameters.empty() || parameters[0] != "MIRROREXE")
            parameters.insert(parameters.begin(), "MIRROREXE");
        platform::InstallStopSignalHandlers();
        ConsoleWizardMain(executablePath, parameters);
    }
    if (parameters.empty() || parameters[0] != "MIRROREXE")
        return LauncherMain(argc, argv, executablePath, parameters);
    // The launcher that waits passes the operator's stop on to the process that announced itself
    // last: the handlers are in place first, so that a stop at once after is recorded, not fatal.
    platform::InstallStopSignalHandlers();
    platform::ReportRunTakenOver();
    if (ConsoleChosen())
        ConsoleWizardMain(executablePath, parameters);
    WindowWizardMain(argc, argv, executablePath, parameters);
}
