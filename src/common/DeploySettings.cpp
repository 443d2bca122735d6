/*
 * Turns one section of an INI file into a DeploySettings, raising RinnovoError with an Italian
 * message at the first thing it cannot accept. Load settles who may change and read the file, then
 * hands its bytes to Parse, which makes no such checks itself. Parse copies the text settings
 * through a table of member pointers and gives the others to readers with their own range and
 * default. A required text setting left out does not fail the parsing: Missing lists such
 * settings, and Require raises when one is asked for.
 */
#include "common/DeploySettings.h"

#include "common/IniFile.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/HostInfo.h"

#include <cctype>
#include <utility>

namespace {

const char kSection[] = "Deploy";

// The text settings, by name, as the file spells them.
std::vector<std::pair<const char*, std::string DeploySettings::*>> TextSettings() {
    // Parse, Missing and Require all walk this table, so a new text setting is read once it is
    // added here. It belongs in kAllNames too, or OddLineText cannot name it, and in kRequired if
    // an installation needs it. A name in kRequired without an entry here would never be reported
    // by Missing.
    return {{"UpdateServerHost", &DeploySettings::UpdateServerHost},
            {"FtpUser", &DeploySettings::FtpUser},
            {"FtpPassword", &DeploySettings::FtpPassword},
            {"ProductCode", &DeploySettings::ProductCode},
            {"BackOfficeAddress", &DeploySettings::BackOfficeAddress},
            {"EventsMailAddress", &DeploySettings::EventsMailAddress},
            {"ErrorsMailAddress", &DeploySettings::ErrorsMailAddress},
            {"MailDomain", &DeploySettings::MailDomain},
            {"ServerRootPath", &DeploySettings::ServerRootPath},
            {"DatabaseUser", &DeploySettings::DatabaseUser},
            {"DatabasePassword", &DeploySettings::DatabasePassword},
            {"TrustedCaFile", &DeploySettings::TrustedCaFile},
            {"UpdateSigningKey", &DeploySettings::UpdateSigningKey}};
}

// Every name the file may hold, for messages about its lines.
const char* const kAllNames[] = {"UpdateServerHost",      "FtpUser",
                                 "FtpPassword",           "ProductCode",
                                 "BackOfficeAddress",     "EventsMailAddress",
                                 "ErrorsMailAddress",     "MailDomain",
                                 "ServerRootPath",        "DatabaseUser",
                                 "DatabasePassword",      "TrustedCaFile",
                                 "UpdateSigningKey",      "UpdateServerFtpPort",
                                 "UpdateServerHttpsPort", "LocalDatabasePort",
                                 "UpdateServerFtps",      "ReleaseMaxAgeDays",
                                 "TransferRetries",       "TransferRetryWaits",
                                 "KeepPreviousReleases"};

// Settings an installation cannot do without; the others have defaults or are optional.
const char* const kRequired[] = {"UpdateServerHost",  "FtpUser",           "FtpPassword",       "ProductCode",
                                 "BackOfficeAddress", "EventsMailAddress", "ErrorsMailAddress", "MailDomain",
                                 "ServerRootPath",    "DatabasePassword",  "UpdateSigningKey"};

// `lowest` lets a caller accept 0, as Parse does for LocalDatabasePort; for the other ports 0 is
// refused.
int ReadPort(const IniFile& ini, const char* name, int defaultValue, const std::string& path,
             int lowest = 1) {
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return defaultValue;
    // Five digits at most keep std::stoi from overflowing: "99999" is converted and fails the
    // range test, "123456" is refused unconverted. Signs and blanks are not digits, so "+21" is
    // refused too.
    bool digits = text.size() <= 5;
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // The 0 given to text that is no number can also be a valid port when `lowest` is 0, so the
    // test below has to look at `digits` as well.
    int port = digits ? std::stoi(text) : 0;
    if (!digits || port < lowest || port > 65535)
        throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                           "\" non è una porta valida: " + text);
    return port;
}

// "1" or "0" ("true" and "false" too, in any case); empty gives the default.
bool ReadSwitch(const IniFile& ini, const char* name, bool defaultValue, const std::string& path) {
    // The comparisons below are with upper case, so they depend on FoldCase folding that way.
    std::string text = FoldCase(ini.Value(kSection, name));
    if (text.empty())
        return defaultValue;
    if (text == "1" || text == "TRUE")
        return true;
    if (text == "0" || text == "FALSE")
        return false;
    // The setting is read again so that the message shows it as the file spells it, not folded.
    throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                       "\" deve essere 1 (sì) o 0 (no): " + ini.Value(kSection, name));
}

// A whole number of days from 0 to 36500; empty gives 0.
int ReadDays(const IniFile& ini, const char* name, const std::string& path) {
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return 0;
    bool digits = text.size() <= 5;
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // Text that is no number becomes -1, so one range test refuses both kinds of bad value: "12a"
    // as -1, "40000" as above 36500.
    int days = digits ? std::stoi(text) : -1;
    if (days < 0 || days > 36500)
        throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                           "\" non è un numero di giorni valido: " + text);
    return days;
}

// A whole number from 0 to `highest`, at most five digits.
int ReadCount(const std::string& text, int highest) {
    // Unlike in the other readers, empty text counts as bad here: ReadWaits passes single items,
    // and an item may be empty.
    bool digits = !text.empty() && text.size() <= 5;
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    int value = digits ? std::stoi(text) : -1;
    // -1 stands for both no number and too high a number: with `highest` 10, "10" gives 10, while
    // "11" and "x" give -1. Callers need to test only for a negative result.
    return value <= highest ? value : -1;
}

// New attempts at a broken download: 0 to 10; empty gives 3.
int ReadRetries(const IniFile& ini, const char* name, const std::string& path) {
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return 3;
    int retries = ReadCount(text, 10);
    if (retries < 0)
        throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                           "\" non è un numero di tentativi valido (da 0 a 10): " + text);
    return retries;
}

// Seconds separated by commas ("5,15,45"), each up to an hour; empty gives 5, 15 and 45.
std::vector<int> ReadWaits(const IniFile& ini, const char* name, const std::string& path) {
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return {5, 15, 45};
    std::vector<int> waits;
    size_t start = 0;
    // For "5, 15" the first round takes "5" and moves `start` to 2; the second takes " 15", trims
    // it to "15", finds no further comma and returns {5, 15}. An empty item, as in "5,,15" or
    // after a comma at the end, makes ReadCount give -1 and the whole setting is refused.
    while (true) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        int seconds = ReadCount(item, 3600);
        if (seconds < 0)
            throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                               "\" non è un elenco di secondi valido (come 5,15,45): " + text);
        waits.push_back(seconds);
        if (comma == std::string::npos)
            return waits;
        start = comma + 1;
    }
}

// How many previous releases stay kept: 0 to 99; empty gives 1.
int ReadKeptReleases(const IniFile& ini, const std::string& path) {
    const char name[] = "KeepPreviousReleases";
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return 1;
    // Two digits cannot exceed 99, so no range test is needed after this.
    bool digits = text.size() <= 2;
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits)
        throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                           "\" non è un numero di versioni valido (da 0 a 99): " + text);
    return std::stoi(text);
}

// An empty code passes, as there is no character to refuse; Missing and Require deal with that
// case. The cast matters for accented letters: a negative char given to std::isalnum is undefined
// behaviour.
bool IsProductCode(const std::string& text) {
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
    return true;
}

// "riga N", and the setting's name when the line begins with one: any other text of the line
// may be a secret written without "=".
std::string OddLineText(const IniFile::OddLine& line) {
    std::string text = "riga " + std::to_string(line.number);
    for (const char* name : kAllNames)
        if (SameText(line.name, name))
            return text + ", \"" + name + "\"";
    return text;
}

// Works on the first byte alone, which is enough for the subjects passed here, as they begin with
// a plain letter ("il file", "il certificato").
std::string Capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Raises, in words that name the file and the fix, when another user could have changed it.
void RefuseUntrusted(const platform::TrustProblem& problem, const std::string& subject) {
    using Kind = platform::TrustProblem::Kind;
    // The problem may lie in a folder above the file. The sentence then starts from that folder,
    // and the commands suggested below use problem.path, so they name what really has to be
    // changed.
    const std::string who = problem.isFolder ? "La cartella \"" + problem.path + "\" che contiene " + subject
                                             : Capitalised(subject);
    switch (problem.kind) {
    case Kind::None:
        return;
    case Kind::Missing:
        // Reached for the certificate; Load words a missing settings file itself before calling
        // this.
        throw RinnovoError(Capitalised(subject) + " non esiste.");
    case Kind::NotAFile:
    case Kind::NotAFolder:
    case Kind::Link:
        throw RinnovoError(Capitalised(subject) + " non è un file normale e non viene letto.");
    case Kind::ForeignOwner:
        throw RinnovoError(
            who + " appartiene a un altro utente (uid " + std::to_string(problem.owner) +
            ") e non viene usato: deve appartenere all'amministratore. Correggere con: chown root \"" +
            problem.path + "\"");
    // The Italian participle agrees with the subject: "modificata" for a folder, "modificato" for
    // the file.
    case Kind::WritableByOthers:
        throw RinnovoError(
            who + " può essere modificat" + (problem.isFolder ? "a" : "o") +
            " da altri utenti e non viene usato. Togliere il permesso di scrittura a gruppo e altri "
            "con: chmod go-w \"" +
            problem.path + "\"");
    }
}

} // namespace

// A variable set to nothing counts as not set. It changes just the place: Load puts the file it
// names through the same checks as the usual one.
std::string DeploySettings::DefaultPath() {
    std::string moved = platform::EnvironmentValue("RINNOVO_DEPLOY_FILE");
    return moved.empty() ? "/etc/nolvo/rinnovo.ini" : moved;
}

DeploySettings DeploySettings::Load(const std::string& path) {
    // Who may change the file decides whether it can be believed at all, and who may read it
    // whether its passwords are still secret: both are settled before a line of it is read.
    platform::TrustProblem trust = platform::CheckTrustedFile(path);
    // Handled before RefuseUntrusted so that a file that is not there gets the same words here as
    // when the read below fails.
    if (trust.kind == platform::TrustProblem::Kind::Missing)
        throw RinnovoError("File delle impostazioni di installazione \"" + path + "\" non trovato.");
    RefuseUntrusted(trust, "il file delle impostazioni di installazione \"" + path + "\"");
    if (platform::ReadableByOthers(path))
        throw RinnovoError("Il file delle impostazioni di installazione \"" + path +
                           "\" è leggibile da altri utenti: contiene le password dell'installazione e non "
                           "viene letto. Renderlo leggibile dal solo proprietario (chmod 600).");
    std::string bytes;
    // The file can still fail to be read after the checks, for instance when it is removed in
    // between.
    if (!ReadFileBytes(path, bytes))
        throw RinnovoError("File delle impostazioni di installazione \"" + path + "\" non trovato.");
    // The certificate can be checked only after parsing, since its path comes from the file; a bad
    // value in the file is therefore reported first.
    DeploySettings settings = Parse(std::move(bytes), path);
    // The CA decides which HTTPS server is the maker's: it is held to the same rule as the file.
    if (!settings.TrustedCaFile.empty())
        RefuseUntrusted(platform::CheckTrustedFile(settings.TrustedCaFile),
                        "il certificato \"" + settings.TrustedCaFile +
                            "\" indicato da TrustedCaFile nel file \"" + path + "\"");
    return settings;
}

DeploySettings DeploySettings::Parse(std::string bytes, const std::string& path) {
    IniFile ini;
    ini.LoadText(std::move(bytes));
    // Comes before any setting is taken, so that a line written without "=" stops the start
    // instead of leaving its setting silently out. Only the first such line is reported.
    if (!ini.OddLines().empty())
        throw RinnovoError("Il file delle impostazioni di installazione \"" + path +
                           "\" contiene una riga non valida (" + OddLineText(ini.OddLines().front()) + ").");
    DeploySettings settings;
    settings.SourceFile = path;
    // A setting that is absent keeps the member's initial value, while one written with no value
    // overwrites it with empty text.
    for (const auto& [name, member] : TextSettings())
        if (ini.Has(kSection, name))
            settings.*member = ini.Value(kSection, name);
    // Covers both an absent and an empty user with Firebird's administrator account, which is why
    // kRequired does not list DatabaseUser.
    if (settings.DatabaseUser.empty())
        settings.DatabaseUser = "SYSDBA";
    // Each reader raises on its own, so with several bad values the operator sees the first in
    // this order and meets the next after correcting it.
    settings.UpdateServerFtpPort = ReadPort(ini, "UpdateServerFtpPort", 21, path);
    settings.UpdateServerHttpsPort = ReadPort(ini, "UpdateServerHttpsPort", 443, path);
    settings.LocalDatabasePort = ReadPort(ini, "LocalDatabasePort", 3050, path, 0);
    settings.UpdateServerFtps = ReadSwitch(ini, "UpdateServerFtps", false, path);
    settings.ReleaseMaxAgeDays = ReadDays(ini, "ReleaseMaxAgeDays", path);
    settings.TransferRetries = ReadRetries(ini, "TransferRetries", path);
    settings.TransferRetryWaits = ReadWaits(ini, "TransferRetryWaits", path);
    settings.KeepPreviousReleases = ReadKeptReleases(ini, path);
    if (!IsProductCode(settings.ProductCode))
        throw RinnovoError("Il codice prodotto \"" + settings.ProductCode + "\" nel file \"" + path +
                           "\" può contenere solo lettere, cifre e \"-\".");
    return settings;
}

// The result follows the order of kRequired and is empty when nothing is lacking. One side is made
// a std::string because == on two char pointers would compare addresses, not names.
std::vector<std::string> DeploySettings::Missing() const {
    std::vector<std::string> missing;
    for (const char* name : kRequired)
        for (const auto& [settingName, member] : TextSettings())
            if (std::string(settingName) == name && (this->*member).empty())
                missing.push_back(name);
    return missing;
}

// The reference is to a member of this object, so it must not outlive the settings. Names are
// matched exactly, case included, and only text settings are known: asking for "TransferRetries"
// ends in the last throw, as a misspelt name does. An empty value raises with the setting's name
// and SourceFile, which Parse filled in.
const std::string& DeploySettings::Require(const std::string& name) const {
    for (const auto& [settingName, member] : TextSettings())
        if (settingName == name) {
            if ((this->*member).empty())
                throw RinnovoError("Impostazione \"" + name +
                                   "\" mancante nel file delle impostazioni di installazione \"" +
                                   SourceFile + "\".");
            return this->*member;
        }
    throw RinnovoError("Impostazione sconosciuta: " + name);
}
