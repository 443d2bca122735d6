/*
 * Builds the JSON report of an update check and writes it to a file. PendingCheckJson starts with
 * the fields common to every outcome, then ends early for a failed check or a held release, and
 * otherwise adds the files, databases and plan lines. WritePendingCheck takes the finished text
 * separately and tests the path and its folder before writing.
 */
#include "wizard/PendingCheck.h"

#include "common/ReleaseManifest.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"

#include <nlohmann/json.hpp>

namespace {

std::string Masked(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty secret matches at every position: each pass would insert eight asterisks and
        // move on by eight, so the loop would never end.
        if (secret.empty())
            continue;
        // The search resumes after the eight asterisks just written, so a secret that is itself
        // made of asterisks is not found again in its own mask. With secret "abc", "x=abc;"
        // becomes "x=********;".
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
            text.replace(at, secret.size(), "********");
    }
    return text;
}

// The tests run in the same order as the early returns of PendingCheckJson, so the outcome matches
// the fields that follow; a held release reads "held" even if UpdateWaits would be true.
const char* Outcome(const PendingCheck& check) {
    if (!check.plan)
        return "failed";
    if (!check.plan->rolloutHeld.empty())
        return "held";
    return UpdateWaits(*check.plan) ? "update" : "none";
}

nlohmann::ordered_json Release(const UpdatePlan& plan) {
    nlohmann::ordered_json release = {{"dbLevel", plan.publishedDbLevel},
                                      {"notesLevel", plan.publishedNotesLevel},
                                      {"signed", plan.releaseVerified}};
    // The date and rollout appear only for a verified release, so a reader must look at "signed"
    // before expecting them.
    if (plan.releaseVerified) {
        release["madeAt"] = UtcTimeText(plan.releaseMadeAt);
        release["rollout"] = plan.releaseRollout;
    }
    return release;
}

nlohmann::ordered_json Databases(const UpdatePlan& plan) {
    // An explicit array makes an empty list come out as [], where a default-made value would be
    // null.
    nlohmann::ordered_json databases = nlohmann::ordered_json::array();
    for (const PlannedDatabase& database : plan.databases) {
        nlohmann::ordered_json entry = {{"alias", database.alias}, {"available", database.available}};
        // An unavailable database gets only its alias and the flag, so no level is reported that
        // was not read.
        if (database.available) {
            entry["level"] = database.level;
            entry["notesLevel"] = database.notesLevel;
            entry["scripts"] = database.scripts;
            if (!database.missingScripts.empty())
                entry["missingScripts"] = database.missingScripts;
        }
        databases.push_back(entry);
    }
    return databases;
}

// Texts from the server or the databases need not be UTF-8: they are kept, not refused.
std::string Dumped(const nlohmann::ordered_json& json) {
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

std::string PendingCheckJson(const PendingCheck& check, const std::vector<std::string>& secrets) {
    nlohmann::ordered_json json = {{"checked", UtcTimeText(check.checked)},
                                   {"outcome", Outcome(check)},
                                   {"computer", check.computer},
                                   {"productCode", check.productCode}};
    if (!check.plan) {
        json["error"] = Masked(check.error, secrets);
        return Dumped(json);
    }
    const UpdatePlan& plan = *check.plan;
    json["release"] = Release(plan);
    if (!plan.rolloutHeld.empty()) {
        json["message"] = plan.rolloutHeld;
        return Dumped(json);
    }
    if (!plan.newUpdater.empty()) {
        // The inner pair makes an object with one member, to which "refused" can then be added.
        json["updater"] = {{"offered", plan.newUpdater}};
        if (!plan.newUpdaterRefused.empty())
            json["updater"]["refused"] = Masked(plan.newUpdaterRefused, secrets);
    }
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const PlannedFile& file : plan.files)
        files.push_back({{"path", file.path}, {"reason", file.reason}});
    json["files"] = files;
    json["databases"] = Databases(plan);
    if (!plan.busyText.empty())
        json["busy"] = plan.busyText;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const std::string& line : PlanText(plan))
        lines.push_back(Masked(line, secrets));
    json["plan"] = lines;
    return Dumped(json);
}

bool WritePendingCheck(const std::string& path, const std::string& json, std::string& problem) {
    std::string folder = platform::FolderOf(path);
    // The empty test comes first because path.back() is undefined on an empty string.
    // "/var/a.json" passes this check, while "a.json" and "/var/" are refused.
    if (path.empty() || path[0] != '/' || folder.empty() || path.back() == '/') {
        problem = "il percorso \"" + path + "\" non è quello assoluto di un file";
        return false;
    }
    // Root writes the file: a folder another user could change is refused.
    platform::TrustProblem trust = platform::CheckTrustedFolder(folder, platform::FolderUse::WrittenIn);
    if (trust.kind != platform::TrustProblem::Kind::None) {
        problem = platform::FolderRefusalText(trust, "cartella \"" + folder + "\"");
        return false;
    }
    // Mode 0644 lets other accounts read the report while only its owner can write it.
    return platform::WriteFileAtomically(path, json, 0644, problem);
}
