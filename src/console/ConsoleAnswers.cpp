#include "console/ConsoleAnswers.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "platform/HostInfo.h"

#include <cctype>

namespace {

// Each option and the values it takes; an empty list means a plain flag.
const std::map<std::string, std::vector<std::string>>& KnownOptions() {
    static const std::map<std::string, std::vector<std::string>> options = {
        {"console", {}},
        {"plan", {}},
        {"ignore-rollout", {}},
        {"backup-confirmed", {}},
        {"accept-long-update", {}},
        {"retry", {"no", "<n>"}},
        {"database-retry", {"no", "<n>"}},
        {"logged-users", {"ignore", "abort", "retry", "retry:<n>"}},
        {"close-request", {}},
        {"force-close", {}},
        {"locked-files", {"ignore", "abort", "retry", "retry:<n>"}},
        {"ignore-busy", {}},
        {"passive", {}},
        {"active", {}},
        {"tabcomuni", {}},
        {"sytc", {}},
    };
    return options;
}

bool IsCount(const std::string& text) {
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string ConsoleAnswers::OptionOf(Question question) {
    switch (question) {
    case Question::ProgramStepRetry:
        return "retry";
    case Question::DatabaseUnavailable:
        return "database-retry";
    }
    return {};
}

std::vector<std::string> ConsoleAnswers::OptionNames() {
    std::vector<std::string> names;
    for (const auto& [name, values] : KnownOptions())
        names.push_back(name);
    return names;
}

ConsoleAnswers ConsoleAnswers::Parse(const std::string& commaText) {
    ConsoleAnswers answers;
    for (const std::string& entry : SplitCommaText(commaText)) {
        if (entry.empty())
            continue;
        size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
        auto known = KnownOptions().find(name);
        if (known == KnownOptions().end())
            throw RinnovoError("Opzione sconosciuta: --" + name);
        const std::vector<std::string>& allowed = known->second;
        bool valid = allowed.empty() ? value.empty() : false;
        for (const std::string& option : allowed)
            valid = valid || option == value || (option == "<n>" && IsCount(value)) ||
                    (option == "retry:<n>" && value.rfind("retry:", 0) == 0 && IsCount(value.substr(6)));
        if (!valid)
            throw RinnovoError("Valore non valido per l'opzione --" + name + ": \"" + value + "\"");
        if (value.rfind("retry", 0) == 0) {
            // "retry" checks once more, "retry:N" up to N times.
            answers.m_retriesLeft[name] = value.size() > 6 ? std::stoi(value.substr(6)) : 1;
            value = "retry";
        } else if (IsCount(value)) {
            answers.m_retriesLeft[name] = std::stoi(value);
        }
        answers.m_values[name] = value;
    }
    if (answers.Has("passive") && answers.Has("active"))
        throw RinnovoError("Le opzioni --passive e --active si escludono a vicenda.");
    return answers;
}

ConsoleAnswers ConsoleAnswers::FromEnvironment() {
    return Parse(platform::EnvironmentValue("RINNOVO_ANSWERS"));
}

std::vector<std::string> ConsoleAnswers::TakeOptions(std::vector<std::string>& parameters) {
    std::vector<std::string> options, rest;
    for (const std::string& parameter : parameters) {
        if (parameter.rfind("--", 0) == 0 && parameter.size() > 2)
            options.push_back(parameter.substr(2));
        else
            rest.push_back(parameter);
    }
    parameters = rest;
    return options;
}

std::string ConsoleAnswers::ToEnvironmentText(const std::vector<std::string>& options) {
    return JoinCommaText(options);
}

bool ConsoleAnswers::OptionalChosen(const std::string& checkBoxName) const {
    if (checkBoxName == "cbTabComuni")
        return Has("tabcomuni");
    if (checkBoxName == "cbSYTC")
        return Has("sytc");
    return false;
}

std::optional<bool> ConsoleAnswers::PassiveMode() const {
    if (Has("passive"))
        return true;
    if (Has("active"))
        return false;
    return std::nullopt;
}

bool ConsoleAnswers::TakeLoggedUsersRetry() {
    int& left = m_retriesLeft["logged-users"];
    if (left <= 0)
        return false;
    --left;
    return true;
}

std::optional<bool> ConsoleAnswers::Answer(Question question) {
    std::string name = OptionOf(question);
    auto found = m_values.find(name);
    if (found == m_values.end())
        return std::nullopt;
    if (found->second == "no")
        return false;
    int& left = m_retriesLeft[name];
    if (left <= 0)
        return false;
    --left;
    return true;
}

std::string ConsoleAnswers::LockedFilesChoice() const {
    auto found = m_values.find("locked-files");
    if (found == m_values.end())
        return {};
    return found->second.rfind("retry", 0) == 0 ? "retry" : found->second;
}

int ConsoleAnswers::LockedFilesRetries() const {
    auto found = m_values.find("locked-files");
    if (found == m_values.end() || found->second != "retry")
        return 0;
    auto count = m_retriesLeft.find("locked-files");
    return count == m_retriesLeft.end() ? 1 : count->second;
}
