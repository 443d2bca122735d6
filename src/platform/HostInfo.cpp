/*
 * Asks the system for the host name, the paths and identity of the running executable, the
 * effective user and environment values. The functions share no state, and those that return text
 * report a failure as an empty string.
 */
#include "platform/HostInfo.h"

#include <climits>
#include <cstdlib>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string HostName() {
    // The zero fill and the byte held back keep the name terminated even if it is cut short.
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
    // readlink writes no terminating zero, so the length sets the end.
    return std::string(path, length);
}

std::string StartedExecutablePath() {
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!started || !*started)
        return {};
    if (started[0] == '/')
        return started;
    char folder[PATH_MAX];
    return getcwd(folder, sizeof folder) ? std::string(folder) + "/" + started : std::string();
}

bool IsRunningExecutable(const std::string& path) {
    struct stat file, running;
    // lstat refuses a link at `path`, while stat follows /proc/self/exe to the program. Equal
    // device and inode numbers mean the same file, whatever its name.
    return lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           stat("/proc/self/exe", &running) == 0 && file.st_dev == running.st_dev &&
           file.st_ino == running.st_ino;
}

bool HasAdministratorRights() {
    return geteuid() == 0;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace platform
