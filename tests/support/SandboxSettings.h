#pragma once

#include "common/DeploySettings.h"
#include "support/UpdateServerSandbox.h"

#include <string>

// The deployment settings of an installation that uses the sandbox update server.
inline void UseSandbox(DeploySettings& deploy, const UpdateServerSandbox& sandbox) {
    deploy.UpdateServerHost = sandbox.Host();
    deploy.UpdateServerFtpPort = sandbox.FtpPort();
    deploy.UpdateServerHttpsPort = sandbox.HttpsPort();
    deploy.FtpUser = sandbox.User();
    deploy.FtpPassword = sandbox.Password();
    deploy.TrustedCaFile = sandbox.CaFile();
    deploy.UpdateSigningKey = sandbox.PublicKey();
    deploy.ServerRootPath = sandbox.ServerRootPath();
    // A broken download is tried again at once: the tests wait for no pause.
    deploy.TransferRetryWaits = {0};
}

// The deployment file ("rinnovo.ini") of an installation that uses the sandbox update server, the
// back-office service at `backOffice` and the embedded databases (no local server).
inline std::string SandboxDeployFile(const UpdateServerSandbox& sandbox, const std::string& ftpPassword,
                                     const std::string& backOffice, const std::string& databasePassword) {
    return "[Deploy]\nProductCode=AB-12\nUpdateServerHost=" + sandbox.Host() +
           "\nUpdateServerFtpPort=" + std::to_string(sandbox.FtpPort()) +
           "\nUpdateServerHttpsPort=" + std::to_string(sandbox.HttpsPort()) +
           "\nTrustedCaFile=" + sandbox.CaFile() + "\nUpdateSigningKey=" + sandbox.PublicKey() +
           "\nServerRootPath=" + sandbox.ServerRootPath() + "\nFtpUser=" + sandbox.User() +
           "\nFtpPassword=" + ftpPassword + "\nBackOfficeAddress=" + backOffice +
           "\nEventsMailAddress=eventi@nolvo.test\nErrorsMailAddress=errori@nolvo.test"
           "\nMailDomain=clienti.nolvo.test\nDatabasePassword=" +
           databasePassword + "\nLocalDatabasePort=0\n";
}
