#include "app/Launcher.h"

#include "app/ProgramFolder.h"

#include "common/ExitCodes.h"
#include "common/IniFile.h"
#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/RunResult.h"
#include "platform/StopSignals.h"

#include <cstdlib>

LauncherTimings ReadLauncherTimings(const std::string& deployFile) {
    LauncherTimings timings;
    IniFile ini;
    try {
        if (!ini.Load(deployFile))
            return timings;
    } catch (const RinnovoError&) {
        return timings; // the wizard reports an unreadable deployment file
    }
    auto read = [&](const char* key, uint32_t fallback) {
        std::string text = ini.Value("Launcher", key);
        try {
            return text.empty() ? fallback : static_cast<uint32_t>(std::stoul(text));
        } catch (const std::exception&) {
            return fallback;
        }
    };
    timings.startWaitMs = read("StartWaitMs", timings.startWaitMs);
    timings.retryWaitMs = read("RetryWaitMs", timings.retryWaitMs);
    return timings;
}

std::string MirrorFileOf(const std::string& executablePath) {
    size_t slash = executablePath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : executablePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    return folder + "~" + name;
}

int RunLauncher(const std::string& executablePath, const std::vector<std::string>& parameters,
                const LauncherTimings& timings, platform::IClock& clock,
                const std::function<void(const std::string&)>& showMessage) {
    // A stop given before the mirror is started leaves nothing to stop: no wizard is started.
    clock.SleepMs(timings.startWaitMs);
    if (platform::PendingStopSignal())
        return kExitStopped;

    std::string programFolder = platform::FolderOf(executablePath) + "/";
    std::string mirrorFile = MirrorFileOf(executablePath);

    bool copied = false;
    for (int attempt = 0; attempt < timings.copyAttempts && !copied; ++attempt) {
        std::string error;
        copied = platform::CopyOverIdleFile(executablePath, mirrorFile, error);
        if (!copied)
            clock.SleepMs(timings.retryWaitMs);
        if (platform::PendingStopSignal())
            return kExitStopped;
    }
    if (!copied) {
        showMessage("Impossibile avviare Rinnovo! Riprovare.");
        return kExitFailed;
    }
    // The mirror is free: the wizard before this launcher, if any, has ended, and the run is now
    // this launcher's until the wizard it starts takes it over.
    platform::ReportRunTakenOver();
    // A stop passed on once this launcher announced itself is served here; one that comes later
    // reaches the wizard, which announces itself with its handlers in place.
    if (platform::PendingStopSignal())
        return kExitStopped;

    // Parameters 1 to 4 are passed on as received, joined by single blanks; an absent one
    // leaves an empty text, and one holding blanks reaches the wizard split.
    std::string line = "MIRROREXE";
    for (size_t i = 0; i < 4; ++i)
        line += " " + (i < parameters.size() ? parameters[i] : std::string());
    // The wizard works in this launcher's program folder, whatever its own file resolves to.
    setenv(kProgramFolderVariable, platform::FolderOf(executablePath).c_str(), 1);
    // A mirror that does not start leaves nobody to carry the run on: said, as a copy that fails.
    if (!platform::HandOverRun(mirrorFile, line, programFolder)) {
        showMessage("Impossibile avviare Rinnovo! Riprovare.");
        return kExitFailed;
    }
    return kExitDone;
}
