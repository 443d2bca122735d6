#pragma once

#include "platform/Clock.h"
#include "platform/PageLoader.h"

#include <functional>
#include <memory>

class DatabaseConnection;
namespace platform {
class FtpClient;
class IUdpClient;
class TServiceManager;
} // namespace platform

// The pieces through which the wizard reaches the world: the service manager, the FTP client,
// the page loader, the connection to the databases and the UDP client. Which implementation each
// one is gets chosen where the program is wired (app/WizardSession.h); the wizard makes them when
// its start-up needs them, the page loader once the installation's trusted authority is known.
struct WizardPieces {
    std::function<std::unique_ptr<platform::TServiceManager>(platform::IClock&)> serviceManager;
    std::function<std::unique_ptr<platform::FtpClient>()> ftpClient;
    std::function<std::unique_ptr<platform::PageLoader>(const platform::PageTrust&)> pageLoader;
    std::function<std::unique_ptr<DatabaseConnection>()> databaseConnection;
    std::function<std::unique_ptr<platform::IUdpClient>()> udpClient;
};
