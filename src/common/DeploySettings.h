#pragma once

#include <string>
#include <vector>

// The values each installation provides, from section [Deploy] of the deployment file
// (/etc/nolvo/rinnovo.ini, or the file RINNOVO_DEPLOY_FILE names). The file holds passwords:
// they are refused from a file that group or others can read, and never logged or shown.
struct DeploySettings {
    std::string UpdateServerHost;
    std::string FtpUser;
    std::string FtpPassword;
    std::string ProductCode; // letters, digits and "-"
    std::string BackOfficeAddress;
    std::string EventsMailAddress;
    std::string ErrorsMailAddress;
    std::string MailDomain;
    std::string ServerRootPath;
    std::string DatabaseUser = "SYSDBA";
    std::string DatabasePassword;
    int UpdateServerFtpPort = 21;
    int UpdateServerHttpsPort = 443;
    // The port of this computer's Firebird server on 127.0.0.1, which serves the databases named
    // by a plain path while it runs; 0: none, the embedded engine opens them.
    int LocalDatabasePort = 3050;
    std::string TrustedCaFile;    // a CA trusted besides the system's, for the update server
    std::string UpdateSigningKey; // Ed25519 public key (base64) of signed downloads

    std::string SourceFile;

    static std::string DefaultPath();

    // Raises RinnovoError, in Italian, when the file is missing or unreadable, has lines of no
    // known shape, holds a port or product code of the wrong form, or holds a password while
    // group or others can read it.
    static DeploySettings Load(const std::string& path);

    // Names of the settings an installation must give and this file leaves empty.
    std::vector<std::string> Missing() const;

    // The value of a named setting; raises, naming the setting and the file, when it is empty.
    const std::string& Require(const std::string& name) const;
};
