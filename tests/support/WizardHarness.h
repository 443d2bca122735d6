#pragma once

#include "app/WizardSession.h"
#include "common/RegionalFormats.h"
#include "platform/Clock.h"

#include <cstdint>
#include <string>

// The wizard built as main builds it (app/WizardSession.h), over the settings stores and the
// deployment file of a test's folder ("user.reg", "system.reg", "rinnovo.ini"), the test's clock
// and Italian formats. A view made after the harness goes first: DropWizard() before it does.
class WizardHarness : public WizardSession {
public:
    WizardHarness(const std::string& folder, platform::IClock& clock)
        : WizardHarness(folder + "/user.reg", folder + "/system.reg", folder + "/rinnovo.ini", clock) {}
    WizardHarness(const std::string& userStore, const std::string& machineStore,
                  const std::string& deployFile, platform::IClock& clock)
        : WizardSession(platform::SettingsStore{userStore, machineStore}, clock, RegionalFormats::Italian(),
                        deployFile) {}

    // The installed-group masks, in the settings where the wizard reads them as it is made.
    void InstallGroups(uint32_t groups, uint32_t subGroups) {
        registry.RegWriteInteger(true, "Settings", "InstalledGroups", static_cast<int32_t>(groups));
        registry.RegWriteInteger(true, "Settings", "InstalledSubGroups", static_cast<int32_t>(subGroups));
    }
};
