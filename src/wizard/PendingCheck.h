#pragma once

#include "wizard/UpdatePlan.h"

#include <cstdint>
#include <string>
#include <vector>

// The record of the scheduled check ("--plan --pending-file=/var/lib/rinnovo/pending.json"), for
// the operators and their monitoring: what a run would do here, the release the server offers,
// when it was checked, or why the check could not be made. It is the one file a plan writes: root's,
// readable by all (it holds no secret), replaced as a whole, in a folder only root may write.
struct PendingCheck {
    int64_t checked = 0; // seconds since 1970-01-01 00:00:00 UTC
    std::string computer;
    std::string productCode;
    const UpdatePlan* plan = nullptr; // null when the check could not be made
    std::string error;                // why not
};

// "outcome" is "update" (a run would change something: UpdateWaits), "none", "held" (the release
// is not yet rolled out to this installation) or "failed". Every occurrence of a non-empty
// secret reads "********".
std::string PendingCheckJson(const PendingCheck& check, const std::vector<std::string>& secrets);

// Writes the record in place of the last one; false with the reason when the folder is not one
// root may trust or the file cannot be written.
bool WritePendingCheck(const std::string& path, const std::string& json, std::string& problem);
