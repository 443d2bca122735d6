#pragma once

#include "support/UpdateServerSandbox.h"

#include <map>
#include <string>

// The text of a deployment file ([Deploy]) of an installation that gives every setting it must.
// `values` replace settings by name; an empty value leaves the setting out. The server named by
// default refuses every connection (nothing listens on port 1), and no Firebird server of the
// machine is ever asked for a plain-path database.
inline std::string DeployFileText(const std::map<std::string, std::string>& values = {}) {
    std::map<std::string, std::string> settings = {
        {"UpdateServerHost", "127.0.0.1"},
        {"UpdateServerFtpPort", "1"},
        {"FtpUser", "velmar"},
        {"FtpPassword", "velmar"},
        {"ProductCode", "AB-12"},
        {"BackOfficeAddress", "http://127.0.0.1:1"},
        {"EventsMailAddress", "eventi@nolvo.test"},
        {"ErrorsMailAddress", "errori@nolvo.test"},
        {"MailDomain", "clienti.nolvo.test"},
        {"ServerRootPath", "/srv/nolvo"},
        {"DatabasePassword", "unused-by-embedded"},
        {"LocalDatabasePort", "0"},
        {"UpdateSigningKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
    };
    for (const auto& [name, value] : values)
        settings[name] = value;
    std::string text = "[Deploy]\n";
    for (const auto& [name, value] : settings)
        if (!value.empty())
            text += name + "=" + value + "\n";
    return text;
}

// The settings of an installation that uses the sandbox update server.
inline std::map<std::string, std::string> SandboxDeployValues(const UpdateServerSandbox& sandbox) {
    return {{"UpdateServerHost", sandbox.Host()},
            {"UpdateServerFtpPort", std::to_string(sandbox.FtpPort())},
            {"UpdateServerHttpsPort", std::to_string(sandbox.HttpsPort())},
            {"TrustedCaFile", sandbox.CaFile()},
            {"UpdateSigningKey", sandbox.PublicKey()},
            {"ServerRootPath", sandbox.ServerRootPath()},
            {"FtpUser", sandbox.User()},
            {"FtpPassword", sandbox.Password()},
            {"TransferRetryWaits", "0"}};
}
