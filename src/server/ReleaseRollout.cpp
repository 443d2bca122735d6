/*
 * Turns the product code and computer name into a fixed draw by hashing, and holds back a verified
 * release whose percentage is not above that draw.
 */
#include "server/ReleaseRollout.h"

#include "common/TextCase.h"
#include "platform/Sha256.h"

int RolloutDraw(const std::string& productCode, const std::string& computerName) {
    // Names are compared without regard to case everywhere else: so is the draw.
    std::string text = "Rinnovo-Rollout\n" + UpperCase(productCode) + "\n" + UpperCase(computerName);
    platform::Sha256 hash;
    hash.Add(text.data(), text.size());
    platform::Sha256Digest digest = hash.Finish();
    // The digest's first eight bytes, highest first, make the number, and its last two decimal
    // digits are the draw: 1234 gives 34.
    uint64_t number = 0;
    for (size_t i = 0; i < 8; ++i)
        number = number << 8 | digest[i];
    return static_cast<int>(number % 100);
}

std::string RolloutHold(const WizardState& wizardState, bool ignoreRollout) {
    if (ignoreRollout || !wizardState.VerifiedRelease)
        return {};
    int percent = wizardState.VerifiedRelease->Rollout;
    // Draw 19 takes a 20% release, draw 20 waits.
    if (percent >= 100 || RolloutDraw(wizardState.ProductCode, wizardState.ComputerName) < percent)
        return {};
    return "Il rilascio non è ancora distribuito a questa installazione (distribuzione al " +
           std::to_string(percent) + "%)";
}
