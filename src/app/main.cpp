// NolvoUpdate.EXE: a start without "MIRROREXE" is the launcher; the mirror copy started with
// "MIRROREXE" is the wizard.
#include "app/Launcher.h"
#include "common/DeploySettings.h"
#include "common/GlobalState.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "console/ConsoleView.h"
#include "platform/Clock.h"
#include "platform/HostInfo.h"
#include "platform/SettingsStore.h"
#include "wizard/Wizard.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int RunWizard(const std::string& executablePath, const std::vector<std::string>& parameters) {
    GlobalState state;
    state.TempFolder = platform::TempFolder();

    platform::SettingsStore store = platform::SettingsStore::FromEnvironment();
    Registry registry(store);
    TNolvoReg nolvoReg = TNolvoReg::Read(registry);
    (void)nolvoReg;

    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::FromEnvironment();
    ConsoleView view;
    UpdateLog log(state, view, clock, formats);
    // Store problems reach the log once the program folder is known; before that, the terminal.
    registry.SetProblemReporter([&](const std::string& problem) {
        try {
            if (!state.ProgramFolder.empty()) {
                log.LogMessage(problem);
                return;
            }
        } catch (const RinnovoError&) {
        }
        view.ShowError(problem);
    });

    Wizard wizard({state, registry, view, log, executablePath, DeploySettings::DefaultPath(), parameters});
    if (wizard.FormCreate() == Wizard::StartOutcome::EndProcess)
        return 1;
    view.RunUntilClosed();
    if (!wizard.FormClose())
        wizard.FormDestroy();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parameters(argv + 1, argv + argc);
    std::string executablePath = platform::RunningExecutablePath();

    // The Windows build asks for administrator rights in its manifest; here the program
    // refuses to run without them rather than fail half-way through an update.
    if (!platform::HasAdministratorRights()) {
        std::fprintf(stderr, "Rinnovo deve essere avviato con i diritti di amministratore (ad esempio con sudo).\n");
        return 1;
    }

    if (parameters.empty() || parameters[0] != "MIRROREXE") {
        platform::SystemClock clock;
        return RunLauncher(executablePath, parameters, ReadLauncherTimings(DeploySettings::DefaultPath()), clock,
                           [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); });
    }
    return RunWizard(executablePath, parameters);
}
