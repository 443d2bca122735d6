#pragma once

#include <string>

// Facts about this machine and this process that the wizard reads at start.
namespace platform {

// The host name as the system reports it; empty when it cannot be read.
std::string HostName();

// Full path of the running executable (resolved from /proc/self/exe: every link on the way to
// the file is followed).
std::string RunningExecutablePath();

// The path the running executable was started by, as given to exec (the kernel keeps it), made
// absolute against the current folder: where a link on the way is not yet followed. Empty when
// the system does not say. Asked before the program changes its current folder.
std::string StartedExecutablePath();

// True when `path` is a regular file, not a link, and the very file this process runs.
bool IsRunningExecutable(const std::string& path);

// True when the process runs with administrator (root) rights.
bool HasAdministratorRights();

// The value of an environment variable, empty when unset.
std::string EnvironmentValue(const char* name);

} // namespace platform
