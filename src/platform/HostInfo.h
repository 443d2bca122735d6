#pragma once

#include <string>

// Facts about this machine and this process that the wizard reads at start.
namespace platform {

// The host name as the system reports it; empty when it cannot be read.
std::string HostName();

// Full path of the running executable (resolved from /proc/self/exe).
std::string RunningExecutablePath();

// True when the process runs with administrator (root) rights.
bool HasAdministratorRights();

// The value of an environment variable, empty when unset.
std::string EnvironmentValue(const char* name);

} // namespace platform
