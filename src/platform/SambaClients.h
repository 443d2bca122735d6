#pragma once

#include <string>

namespace platform {

// True for a process of the file-sharing server (Samba's smbd, whatever title it gave itself).
bool IsSambaProcess(int processId, const std::string& programName);

// The address of the workstation that one of Samba's server processes serves: the far end of
// its established TCP connection to the file-sharing ports (445, or 139 for NetBIOS sessions),
// as /proc/<pid>/net shows it. Empty when the process has no such connection. Names are not
// looked up: a lookup could wait on the network.
std::string SambaWorkstation(int processId);

} // namespace platform
