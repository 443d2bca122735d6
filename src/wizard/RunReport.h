#pragma once

#include "common/RunRecord.h"

#include <chrono>
#include <string>
#include <vector>

// The report of the last run for support: "Rinnovo-report.json" in the program folder, replaced
// as a whole (a temporary file, then a rename) at the end of every run of the wizard, in the
// window or on the console, whether it went through or not. A plan (--plan) writes none: it
// changes nothing. No secret is ever part of it: the passwords of the deployment settings are
// masked wherever a text would carry them.
inline constexpr const char* kRunReportFile = "Rinnovo-report.json";

enum class RunOutcome { Done, Failed, Stopped };

struct RunReport {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    RunOutcome outcome = RunOutcome::Done;
    std::string computer;
    std::string version;
    RunRecord record;
    std::vector<std::string> errors; // the run's error lines, as RinnovoErrors.log receives them
    bool suiteLocked = false;        // the suite's lock file is there as the run ends
};

// "done", "failed", "stopped".
const char* OutcomeName(RunOutcome outcome);

// The report as JSON text; every occurrence of a non-empty secret in its texts reads "********".
std::string RunReportJson(const RunReport& report, const std::vector<std::string>& secrets);

// Writes the report into the program folder (with its trailing separator); false with the reason
// when it cannot.
[[nodiscard]] bool WriteRunReport(const std::string& programFolder, const RunReport& report,
                                  const std::vector<std::string>& secrets, std::string& problem);
