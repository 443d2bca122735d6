#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The launcher: every start without "MIRROREXE" copies the executable to its mirror
// "~" + name beside it and starts the mirror as the wizard, so the real file is never in use
// while the wizard runs and a self-update can replace it.
struct LauncherTimings {
    uint32_t startWaitMs = 2000; // lets a wizard that has just started us end and free the mirror
    uint32_t retryWaitMs = 3000;
    int copyAttempts = 5;
};

// Reads shortened waits for tests from section [Launcher] of the deployment file
// (StartWaitMs, RetryWaitMs); the product's defaults otherwise.
LauncherTimings ReadLauncherTimings(const std::string& deployFile);

std::string MirrorFileOf(const std::string& executablePath);

// parameters: the launcher's own parameters (argv[1] onwards). Returns the exit code.
int RunLauncher(const std::string& executablePath, const std::vector<std::string>& parameters,
                const LauncherTimings& timings, platform::IClock& clock,
                const std::function<void(const std::string&)>& showMessage);
