#pragma once

#include "Installation.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

// What a whole update of the installation leaves behind, as the operator and support find it
// afterwards: the program files the release's, the updater as it was, every database at the
// published level with the notes read, the log, no errors log, the history page, the suite
// unlocked, the run's own folder gone, the back office told, the services running again.
void ExpectACompleteUpdate(const Installation& installation);

// No password of the installation in any file the run wrote (the program folder, the settings
// stores, the unit files, the databases, the terminal's output, the entries made in the system's
// temporary folder since `temporaryBefore`), in what the back office received or in the update
// server's command log.
void ExpectNoSecretAnywhere(const Installation& installation, const std::set<std::string>& temporaryBefore);

// The run report support reads (Rinnovo-report.json), parsed; null when it is missing or no JSON.
nlohmann::json RunReportOf(const Installation& installation);

// Each database of the report as "ALIAS from->to", in the report's order.
std::vector<std::string> ReportedLevels(const nlohmann::json& report);

// The subjects of the notices the back office received, in order.
std::vector<std::string> BackOfficeSubjects(const Installation& installation);

// The entries of the system's temporary folder now, for ExpectNoSecretAnywhere.
std::set<std::string> TemporaryEntries();
