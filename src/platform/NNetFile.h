#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program files other processes hold open. On this machine a file is held when any other
// process has it open or mapped; that also covers what the file-sharing server (Samba) holds
// for the workstations, since its processes run as the connected user.
namespace platform {

// Access bits of `TNetFileInfo::Permissions`.
constexpr uint32_t PermFileRead = 0x1;
constexpr uint32_t PermFileWrite = 0x2;

// Statuses of `EnumOpenFiles`.
constexpr int32_t NetFileOk = 0;
constexpr int32_t NetFileUnavailable = -1000; // /proc cannot be read
constexpr int32_t NetFileAccessDenied = 5;    // other users' processes cannot be read without root
constexpr int32_t NetFileBadServer = 53;      // the server named is not this computer

// One open file, one row per opener: a descriptor of a process, or a file a process maps.
struct TNetFileInfo {
    uint32_t FileId = 0;      // the open instance, numbered in the order of the enumeration
    uint32_t Permissions = 0; // PermFileRead, PermFileWrite
    uint32_t LockCount = 0;   // record and whole-file locks taken through the descriptor
    std::string Path;         // local path of the file on this computer
    std::string UserName;     // owner of the holding process (effective user)
    // What this platform adds: who holds the file, for the operator and the support technician.
    int32_t ProcessId = 0;
    int32_t Descriptor = -1; // -1: the process maps the file (a running program, a library)
    std::string ProgramName; // the holding process's name
    std::string Workstation; // for the file-sharing server: the address of the workstation served
};

using TNetFilesInfo = std::vector<TNetFileInfo>;

// Fills `files` with the files held open by other processes and gives NetFileOk; on any
// other status `files` stays empty. An empty `serverName` is this computer, as are its host
// name (with or without the domain, upper or lower case, with or without a leading "\\") and
// "localhost"; any other gives NetFileBadServer. A non-empty `basePath` keeps only the paths at
// or below that folder; a non-empty `userName` keeps only the files that user's processes hold.
int32_t EnumOpenFiles(const std::string& serverName, const std::string& basePath, const std::string& userName,
                      TNetFilesInfo& files);

// The opener as the operator reads it: the user, and the workstation in brackets when known.
std::string FileUserText(const TNetFileInfo& file);

} // namespace platform
