#include "common/DeploySettings.h"

#include "common/IniFile.h"
#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/HostInfo.h"

#include <cctype>
#include <utility>

namespace {

const char kSection[] = "Deploy";

// The text settings, by name, as the file spells them.
std::vector<std::pair<const char*, std::string DeploySettings::*>> TextSettings() {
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

// Settings an installation cannot do without; the others have defaults or are optional.
const char* const kRequired[] = {"UpdateServerHost",  "FtpUser",           "FtpPassword",       "ProductCode",
                                 "BackOfficeAddress", "EventsMailAddress", "ErrorsMailAddress", "MailDomain",
                                 "ServerRootPath",    "DatabasePassword",  "UpdateSigningKey"};

int ReadPort(const IniFile& ini, const char* name, int defaultValue, const std::string& path,
             int lowest = 1) {
    std::string text = ini.Value(kSection, name);
    if (text.empty())
        return defaultValue;
    bool digits = text.size() <= 5;
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    int port = digits ? std::stoi(text) : 0;
    if (!digits || port < lowest || port > 65535)
        throw RinnovoError("Il valore di \"" + std::string(name) + "\" nel file \"" + path +
                           "\" non è una porta valida: " + text);
    return port;
}

bool IsProductCode(const std::string& text) {
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
    return true;
}

} // namespace

std::string DeploySettings::DefaultPath() {
    std::string moved = platform::EnvironmentValue("RINNOVO_DEPLOY_FILE");
    return moved.empty() ? "/etc/nolvo/rinnovo.ini" : moved;
}

DeploySettings DeploySettings::Load(const std::string& path) {
    IniFile ini;
    if (!ini.Load(path))
        throw RinnovoError("File delle impostazioni di installazione \"" + path + "\" non trovato.");
    if (!ini.OddLines().empty())
        throw RinnovoError("Il file delle impostazioni di installazione \"" + path +
                           "\" contiene una riga non valida (" + ini.OddLines().front() + ").");
    DeploySettings settings;
    settings.SourceFile = path;
    for (const auto& [name, member] : TextSettings())
        if (ini.Has(kSection, name))
            settings.*member = ini.Value(kSection, name);
    if (settings.DatabaseUser.empty())
        settings.DatabaseUser = "SYSDBA";
    settings.UpdateServerFtpPort = ReadPort(ini, "UpdateServerFtpPort", 21, path);
    settings.UpdateServerHttpsPort = ReadPort(ini, "UpdateServerHttpsPort", 443, path);
    settings.LocalDatabasePort = ReadPort(ini, "LocalDatabasePort", 3050, path, 0);
    if (!IsProductCode(settings.ProductCode))
        throw RinnovoError("Il codice prodotto \"" + settings.ProductCode + "\" nel file \"" + path +
                           "\" può contenere solo lettere, cifre e \"-\".");

    bool holdsSecret = !settings.FtpPassword.empty() || !settings.DatabasePassword.empty();
    if (holdsSecret && platform::ReadableByOthers(path))
        throw RinnovoError(
            "Il file delle impostazioni di installazione \"" + path +
            "\" contiene password ma è leggibile da altri utenti: le password non vengono lette. "
            "Renderlo leggibile dal solo proprietario (chmod 600).");
    return settings;
}

std::vector<std::string> DeploySettings::Missing() const {
    std::vector<std::string> missing;
    for (const char* name : kRequired)
        for (const auto& [settingName, member] : TextSettings())
            if (std::string(settingName) == name && (this->*member).empty())
                missing.push_back(name);
    return missing;
}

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
