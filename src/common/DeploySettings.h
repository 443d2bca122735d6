#pragma once

#include <string>
#include <vector>

// The values each installation provides, from section [Deploy] of the deployment file
// (/etc/nolvo/rinnovo.ini, or the file RINNOVO_DEPLOY_FILE names). The file holds passwords,
// the update server and the keys the updater trusts: it is not read while another user could
// have changed it or can read it, and no text of its lines is ever logged or shown.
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
    // FTP over TLS with the update server (explicit: AUTH TLS, both connections protected).
    bool UpdateServerFtps = false;
    // A signed release older than this many days is refused; 0: any age.
    int ReleaseMaxAgeDays = 0;
    // New attempts at a download the network broke, and the seconds waited before each (the
    // last wait repeats for further attempts).
    int TransferRetries = 3;
    std::vector<int> TransferRetryWaits = {5, 15, 45};
    // How many previous releases of the program files are kept for --rollback; 0: none.
    int KeepPreviousReleases = 1;

    std::string SourceFile;

    static std::string DefaultPath();

    // Raises RinnovoError, in Italian, when the file is missing or unreadable; when it or its
    // folder belongs to another user than root or the running one, or group or others may
    // write it; when group or others may read it; when it has lines of no known shape (named
    // by number only) or holds a port, switch, number of days or of attempts, list of waits or
    // product code of the wrong form; and when its
    // TrustedCaFile fails the same ownership and write rule.
    static DeploySettings Load(const std::string& path);

    // The settings in the file's bytes, `path` naming the file in messages: raises RinnovoError for
    // lines of no known shape and for a port or product code of the wrong form, as Load does.
    static DeploySettings Parse(std::string bytes, const std::string& path);

    // Names of the settings an installation must give and this file leaves empty.
    std::vector<std::string> Missing() const;

    // The value of a named setting; raises, naming the setting and the file, when it is empty.
    const std::string& Require(const std::string& name) const;
};
