#include "wizard/RunReport.h"

#include "platform/FileIo.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// Local time with its offset from UTC, "2024-03-15T10:30:00+01:00": support reads it as the
// machine's clock showed it and can still line it up with other machines.
std::string IsoTime(std::chrono::system_clock::time_point moment) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string iso(text, length);
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

// A level the run could not read is null: a number there would claim a level nobody read.
nlohmann::ordered_json Level(const std::optional<int32_t>& level) {
    return level ? nlohmann::ordered_json(*level) : nlohmann::ordered_json(nullptr);
}

class Masker {
public:
    explicit Masker(const std::vector<std::string>& secrets) : m_secrets(secrets) {}
    std::string operator()(std::string text) const {
        for (const std::string& secret : m_secrets) {
            if (secret.empty())
                continue;
            for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
                text.replace(at, secret.size(), "********");
        }
        return text;
    }
    nlohmann::ordered_json List(const std::vector<std::string>& texts) const {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const std::string& text : texts)
            list.push_back((*this)(text));
        return list;
    }

private:
    const std::vector<std::string>& m_secrets;
};

} // namespace

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Done:
        return "done";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Stopped:
        return "stopped";
    }
    return "failed";
}

std::string RunReportJson(const RunReport& report, const std::vector<std::string>& secrets) {
    Masker mask(secrets);
    const RunRecord& record = report.record;
    nlohmann::ordered_json databases = nlohmann::ordered_json::array();
    for (const RunRecord::DatabaseLevels& levels : record.Databases) {
        nlohmann::ordered_json entry = {
            {"alias", mask(levels.alias)}, {"from", Level(levels.from)}, {"to", Level(levels.to)}};
        if (!levels.error.empty())
            entry["error"] = mask(levels.error);
        databases.push_back(entry);
    }
    nlohmann::ordered_json json = {
        {"start", IsoTime(report.start)},
        {"end", IsoTime(report.end)},
        {"outcome", OutcomeName(report.outcome)},
        {"error", mask(record.Error)},
        {"computer", mask(report.computer)},
        {"version", report.version},
        {"filesReplaced", mask.List(record.FilesReplaced)},
        {"databases", databases},
        {"errors", mask.List(report.errors)},
        {"servicesStopped", mask.List(record.ServicesStopped)},
        {"servicesStarted", mask.List(record.ServicesStarted)},
        {"suiteLocked", report.suiteLocked},
    };
    // A rollback (--rollback) puts kept files back instead of replacing them with the server's.
    if (record.Rollback) {
        json["rollback"] = true;
        json["filesPutBack"] = mask.List(record.FilesPutBack);
    }
    // Texts from outside (file names, the server's replies) need not be valid UTF-8.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool WriteRunReport(const std::string& programFolder, const RunReport& report,
                    const std::vector<std::string>& secrets, std::string& problem) {
    return platform::WriteFileAtomically(programFolder + kRunReportFile, RunReportJson(report, secrets), 0644,
                                         problem);
}
