#pragma once

#include "common/WizardState.h"

#include <string>

// A release rolled out by stages ("rollout <percent>" in its signed manifest) is taken by the
// installations whose draw is below the percentage. The draw is a number from 0 to 99 that each
// installation takes from its product code and computer name: the same at every run, and spread
// evenly over the installations, so that a release at 20% reaches about one in five of them and
// moving it to 50% adds more without taking it from any.

int RolloutDraw(const std::string& productCode, const std::string& computerName);

// Empty when this installation takes the verified release now: no manifest (nothing is verified,
// the release is taken as it always was), a release for everyone, a draw below the percentage,
// or `ignoreRollout` ("--ignore-rollout"). Else what the operator is told:
// "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 20%)".
std::string RolloutHold(const WizardState& wizardState, bool ignoreRollout);
