#include "database/LocalServer.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/HostInfo.h"

std::string LocalComputerName() {
    std::string name = platform::HostName();
    if (name.empty())
        throw RinnovoError("Computer name not detected");
    return UpperCase(name.substr(0, 253));
}

bool IsLocalServer(const std::string& serverName) {
    // The fixed names are tested first, so they never depend on asking for the computer's name.
    if (serverName.empty() || SameText(serverName, "localhost") || serverName == "127.0.0.1")
        return true;
    return SameText(serverName, LocalComputerName());
}
