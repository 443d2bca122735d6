#include "platform/HostInfo.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string RunningExecutablePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    return std::string(path, length);
}

bool HasAdministratorRights() {
    return geteuid() == 0;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace platform
