// NolvoUpdate.EXE: a start without "MIRROREXE" is the launcher; the mirror copy started with
// "MIRROREXE" is the wizard, in the window or, with RINNOVO_UI=console, on the terminal.
#include "app/Launcher.h"
#include "common/DeploySettings.h"
#include "common/GlobalState.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "console/ConsoleAnswers.h"
#include "console/ConsoleRun.h"
#include "console/ConsoleView.h"
#include "gui/TF_Rinnovo.h"
#include "platform/Clock.h"
#include "platform/HostInfo.h"
#include "platform/RunFolder.h"
#include "platform/SettingsStore.h"
#include "wizard/Wizard.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Options given on the command line ("--console", "--backup-confirmed", ...) go into the
// environment, which the mirror and the restarted updater inherit; the rest are parameters.
std::vector<std::string> MoveOptionsToEnvironment(std::vector<std::string> parameters) {
    std::vector<std::string> options = ConsoleAnswers::TakeOptions(parameters);
    std::vector<std::string> answers;
    for (const std::string& option : options) {
        if (option == "console")
            setenv("RINNOVO_UI", "console", 1);
        else
            answers.push_back(option);
    }
    if (!answers.empty()) {
        std::string previous = platform::EnvironmentValue("RINNOVO_ANSWERS");
        std::string joined = ConsoleAnswers::ToEnvironmentText(answers);
        setenv("RINNOVO_ANSWERS", (previous.empty() ? joined : previous + "," + joined).c_str(), 1);
    }
    return parameters;
}

bool DisplayAvailable() {
    return !platform::EnvironmentValue("DISPLAY").empty() ||
           !platform::EnvironmentValue("WAYLAND_DISPLAY").empty() ||
           !platform::EnvironmentValue("QT_QPA_PLATFORM").empty();
}

bool ConsoleChosen() {
    if (platform::EnvironmentValue("RINNOVO_UI") == "console")
        return true;
    // Without a display the window cannot open: say so instead of failing inside the toolkit.
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "Nessuno schermo disponibile: Rinnovo prosegue senza finestra (RINNOVO_UI=console).\n");
        return true;
    }
    return false;
}

// Everything the wizard needs, wired once; the view is the window or the console.
struct Session {
    GlobalState state;
    platform::SettingsStore store = platform::SettingsStore::FromEnvironment();
    Registry registry{store};
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::FromEnvironment();
    platform::RunFolder runFolder;
};

// How the views end the program at once: the run's folder goes first.
std::function<void(int)> EndOfRun(Session& session) {
    return [&session](int code) {
        session.runFolder.Remove();
        std::fflush(nullptr);
        std::_Exit(code);
    };
}

int RunWizard(Session& session, ViewPort& view, const std::string& executablePath,
              const std::vector<std::string>& parameters, Wizard*& wizardOut,
              const std::function<int()>& loop) {
    std::string folderError;
    if (!session.runFolder.Create(folderError)) {
        view.ShowError(folderError);
        return 1;
    }
    session.state.TempFolder = session.runFolder.Path();
    TNolvoReg nolvoReg = TNolvoReg::Read(session.registry);
    UpdateLog log(session.state, view, session.clock, session.formats);
    // Store problems reach the log once the program folder is known; before that, the error box.
    session.registry.SetProblemReporter([&](const std::string& problem) {
        try {
            if (!session.state.ProgramFolder.empty()) {
                log.LogMessage(problem);
                return;
            }
        } catch (const RinnovoError&) {
        }
        view.ShowError(problem);
    });
    Wizard wizard({session.state, nolvoReg, session.registry, view, log, session.clock, session.formats,
                   executablePath, DeploySettings::DefaultPath(), parameters});
    wizardOut = &wizard;
    if (wizard.FormCreate() == Wizard::StartOutcome::EndProcess)
        return 1;
    int code = loop();
    wizard.FormDestroy();
    // The process ends here, before the connection to the databases is let go: the embedded
    // database engine can spin for minutes in that last detach (seen after the users check) and
    // hold up every other program that uses it. Work is committed by then; the engine releases
    // what a process held when it is gone.
    session.runFolder.Remove();
    std::fflush(nullptr);
    std::_Exit(code);
}

int RunConsoleWizard(const std::string& executablePath, const std::vector<std::string>& parameters) {
    ConsoleAnswers answers;
    try {
        answers = ConsoleAnswers::FromEnvironment();
    } catch (const RinnovoError& error) {
        std::fprintf(stderr, "ERRORE: %s\n", error.what());
        return 2;
    }
    Session session;
    ConsoleView view(answers, stdout, stderr, EndOfRun(session));
    Wizard* wizard = nullptr;
    return RunWizard(session, view, executablePath, parameters, wizard,
                     [&] { return RunConsoleFlow(*wizard, view); });
}

int RunWindowWizard(int argc, char** argv, const std::string& executablePath,
                    const std::vector<std::string>& parameters) {
    QApplication application(argc, argv);
    Session session;
    TF_Rinnovo window(nullptr, EndOfRun(session));
    Wizard* wizard = nullptr;
    return RunWizard(session, window, executablePath, parameters, wizard, [&] {
        window.SetWizard(wizard);
        window.show();
        return application.exec();
    });
}

} // namespace

int main(int argc, char** argv) {
    std::string executablePath = platform::RunningExecutablePath();

    // The Windows build asks for administrator rights in its manifest; here the program
    // refuses to run without them rather than fail half-way through an update.
    if (!platform::HasAdministratorRights()) {
        std::fprintf(stderr,
                     "Rinnovo deve essere avviato con i diritti di amministratore (ad esempio con sudo).\n");
        return 1;
    }

    std::vector<std::string> parameters = MoveOptionsToEnvironment({argv + 1, argv + argc});
    if (parameters.empty() || parameters[0] != "MIRROREXE") {
        try {
            ConsoleAnswers::FromEnvironment();
        } catch (const RinnovoError& error) {
            std::fprintf(stderr, "ERRORE: %s\n", error.what());
            return 2;
        }
        // The launcher has no window: its one message goes to the terminal and, where the
        // wizard would open a window, to a message box.
        auto showMessage = [&](const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            if (platform::EnvironmentValue("RINNOVO_UI") != "console" && DisplayAvailable()) {
                QApplication application(argc, argv);
                QMessageBox::warning(nullptr, QStringLiteral("Velmar - Rinnovo"),
                                     QString::fromStdString(message));
            }
        };
        platform::SystemClock clock;
        return RunLauncher(executablePath, parameters, ReadLauncherTimings(DeploySettings::DefaultPath()),
                           clock, showMessage);
    }
    if (ConsoleChosen())
        return RunConsoleWizard(executablePath, parameters);
    return RunWindowWizard(argc, argv, executablePath, parameters);
}
