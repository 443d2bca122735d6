/*
 * Turns the options of an unattended run into answers that ConsoleView looks up where the window
 * would show a dialog. TakeOptions and ExpandOptionsFiles prepare the option list,
 * ToEnvironmentText packs it, and FromEnvironment has Parse unpack and check it. Options files
 * must be expanded before packing, because Parse refuses that option. Parse fills two maps, the
 * value per option and the retries left per option; Answer and TakeLoggedUsersRetry use up the
 * second, so asking them changes later replies.
 */
#include "console/ConsoleAnswers.h"

#include "common/CommaText.h"
#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/HostInfo.h"

#include <cctype>

namespace {

// Each option and the values it takes; an empty list means a plain flag.
const std::map<std::string, std::vector<std::string>>& KnownOptions() {
    // Parse checks values against this table and OptionNames lists its keys, so an option is added
    // here. The entries in angle brackets are patterns that Parse matches with the helpers below;
    // other words must match exactly.
    static const std::map<std::string, std::vector<std::string>> options = {
        {"console", {}},
        {"plan", {}},
        {"rollback", {}},
        {"pending-file", {"<path>"}},
        {"ignore-rollout", {}},
        {"options-file", {"<path>"}},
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

// One to four digits, so at most 9999, which keeps std::stoi in Parse from overflowing. "0"
// counts, a sign does not.
bool IsCount(const std::string& text) {
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A file's absolute path, not a folder's.
bool IsAbsolutePath(const std::string& text) {
    return text.size() > 1 && text[0] == '/' && text.back() != '/' && text.find('\0') == std::string::npos;
}

} // namespace

std::string ConsoleAnswers::PendingFile() const {
    auto found = m_values.find("pending-file");
    return found == m_values.end() ? std::string() : found->second;
}

std::string ConsoleAnswers::OptionOf(Question question) {
    switch (question) {
    case Question::ProgramStepRetry:
        return "retry";
    case Question::DatabaseUnavailable:
        return "database-retry";
    }
    // An empty name matches no stored option, since Parse rejects empty names, so Answer then
    // reports that no answer was given.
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
        // Without "=" the position is npos and substr takes the whole entry. Only the first "="
        // splits, so a path may contain others.
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
        auto known = KnownOptions().find(name);
        if (known == KnownOptions().end())
            throw RinnovoError("Opzione sconosciuta: --" + name);
        const std::vector<std::string>& allowed = known->second;
        // A flag takes no value: "plan" and "plan=" pass, "plan=1" does not.
        bool valid = allowed.empty() ? value.empty() : false;
        for (const std::string& option : allowed)
            valid = valid || option == value || (option == "<n>" && IsCount(value)) ||
                    (option == "<path>" && IsAbsolutePath(value)) ||
                    (option == "retry:<n>" && value.rfind("retry:", 0) == 0 && IsCount(value.substr(6)));
        if (!valid)
            throw RinnovoError("Valore non valido per l'opzione --" + name + ": \"" + value + "\"");
        // Read where the command line is taken apart (ExpandOptionsFiles), never later.
        if (name == "options-file")
            throw RinnovoError("L'opzione --options-file va data sulla riga di comando.");
        // "retry:3" is longer than the six characters of "retry:", so the count is read from "3";
        // a bare "retry" gives 1.
        if (value.rfind("retry", 0) == 0) {
            // "retry" checks once more, "retry:N" up to N times.
            answers.m_retriesLeft[name] = value.size() > 6 ? std::stoi(value.substr(6)) : 1;
            // The count now lives in m_retriesLeft, so the dialogs can compare the choice with the
            // plain word.
            value = "retry";
        } else if (IsCount(value)) {
            // For "retry=3" the value stays "3" beside the count, which Answer tells apart from
            // "no".
            answers.m_retriesLeft[name] = std::stoi(value);
        }
        // An option given twice keeps its last value.
        answers.m_values[name] = value;
    }
    // The combinations are checked after the loop, so the order of the options does not matter.
    if (answers.Has("passive") && answers.Has("active"))
        throw RinnovoError("Le opzioni --passive e --active si escludono a vicenda.");
    if (answers.Has("rollback") && answers.Has("plan"))
        throw RinnovoError("Le opzioni --rollback e --plan si escludono a vicenda.");
    if (answers.Has("pending-file") && !answers.Has("plan"))
        throw RinnovoError("L'opzione --pending-file vale solo con --plan.");
    return answers;
}

ConsoleAnswers ConsoleAnswers::FromEnvironment() {
    return Parse(platform::EnvironmentValue("RINNOVO_ANSWERS"));
}

std::vector<std::string> ConsoleAnswers::TakeOptions(std::vector<std::string>& parameters) {
    std::vector<std::string> options, rest;
    for (const std::string& parameter : parameters) {
        // A bare "--" names no option and stays with the parameters.
        if (parameter.rfind("--", 0) == 0 && parameter.size() > 2)
            options.push_back(parameter.substr(2));
        else
            rest.push_back(parameter);
    }
    parameters = rest;
    return options;
}

// The file's options take the place of the option that named it. As Parse keeps the last value, an
// option after it on the command line overrides the file and one before it is overridden. The list
// is replaced only at the end, so an error leaves it unchanged.
void ConsoleAnswers::ExpandOptionsFiles(std::vector<std::string>& options) {
    const std::string prefix = "options-file=";
    std::vector<std::string> expanded;
    for (const std::string& option : options) {
        if (option.rfind(prefix, 0) != 0) {
            expanded.push_back(option);
            continue;
        }
        const std::string path = option.substr(prefix.size());
        const std::string named = "Il file delle opzioni \"" + path + "\"";
        platform::TrustProblem trust = platform::CheckTrustedFile(path);
        using Kind = platform::TrustProblem::Kind;
        if (trust.kind == Kind::Missing)
            throw RinnovoError(named + " non esiste.");
        if (trust.kind == Kind::NotAFile)
            throw RinnovoError(named + " non è un file normale.");
        // The answers decide what an unattended root run does: only root may have written them.
        if (trust.kind == Kind::ForeignOwner || trust.kind == Kind::WritableByOthers)
            throw RinnovoError(
                named + " non viene letto: " +
                (trust.isFolder ? "la cartella \"" + trust.path + "\" che lo contiene" : "il file") +
                (trust.kind == Kind::ForeignOwner
                     ? " appartiene a un altro utente (chown root \"" + trust.path + "\")"
                     : std::string(" può essere modificat") + (trust.isFolder ? "a" : "o") +
                           " da altri utenti (chmod go-w \"" + trust.path + "\")"));
        std::string text, problem;
        if (platform::ReadWholeFile(path, text, problem) != platform::ReadResult::Ok)
            throw RinnovoError(named + " non può essere letto: " + problem);
        int number = 0;
        for (std::string line : SplitLines(text)) {
            // Counted before blank lines and comments are skipped, so messages give the line's
            // real number in the file.
            ++number;
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
                line.pop_back();
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            line = line.substr(first);
            const std::string where = named + ", riga " + std::to_string(number) + ": ";
            // Inner blanks are refused, so "--retry 3" or a comment after an option is an error
            // instead of being misread.
            if (line.size() < 3 || line.rfind("--", 0) != 0 || line.find_first_of(" \t") != std::string::npos)
                throw RinnovoError(where + "attesa un'opzione sola nella forma --nome o --nome=valore");
            // In "--retry=3" the "=" is at 7, so five characters are taken: "retry". Without "="
            // the length is huge and substr stops at the end of the line.
            std::string name = line.substr(2, line.find('=') - 2);
            for (const char* notHere : {"plan", "rollback", "pending-file", "options-file", "help"})
                if (name == notHere)
                    throw RinnovoError(where + "l'opzione --" + name + " non vale in un file delle opzioni");
            expanded.push_back(line.substr(2));
        }
    }
    options = expanded;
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
    // With neither option given, ConsoleView falls back to the state of the check box.
    return std::nullopt;
}

bool ConsoleAnswers::TakeLoggedUsersRetry() {
    // Indexing creates a count of 0 when none was stored, which reads as no check left.
    int& left = m_retriesLeft["logged-users"];
    if (left <= 0)
        return false;
    --left;
    return true;
}

// With "retry=2" the replies are Yes, Yes, then No; with "retry=0" the first is already No. An
// empty result makes ConsoleView::Ask end the run, so it must stay distinct from No.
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

// The count is read, not used up: each showing of the locked-files dialog gets the full number,
// unlike the logged-on users check. "retry:0" gives no new check, and the dialog then aborts.
int ConsoleAnswers::LockedFilesRetries() const {
    auto found = m_values.find("locked-files");
    if (found == m_values.end() || found->second != "retry")
        return 0;
    auto count = m_retriesLeft.find("locked-files");
    return count == m_retriesLeft.end() ? 1 : count->second;
}
