#pragma once

#include "common/DeploySettings.h"
#include "support/UpdateServerSandbox.h"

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
