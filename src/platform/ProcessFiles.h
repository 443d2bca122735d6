#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Which files the other processes of this machine hold, as /proc tells: every open descriptor,
// and every file a process maps (a running program, a loaded library) without a descriptor on it.
namespace platform {

struct HeldFile {
    int processId = 0;
    int descriptor = -1; // -1: the process only maps the file
    std::string path;    // as the kernel names it, symbolic links resolved
    uint64_t device = 0;
    uint64_t inode = 0;
    bool sharedWritableMapping = false; // mappings only: the process can write the file through it
};

enum class ProcessScan {
    Complete,
    Unavailable,  // /proc cannot be read, or does not show this process (not mounted)
    AccessDenied, // the descriptors of other users' processes need administrator rights
};

// Calls `visit` for each file held by a process other than this one, a process's descriptors in
// order before its mappings, until `visit` gives false. Deleted files, sockets and pipes are
// left out. A process that ends meanwhile is skipped; so is one whose descriptors even root may
// not read (a supervisor with more privileges than this process), but without root rights that
// makes the scan incomplete, which is AccessDenied.
ProcessScan VisitHeldFiles(const std::function<bool(const HeldFile&)>& visit);

// What /proc/<pid>/fdinfo/<fd> says of an open descriptor.
struct DescriptorInfo {
    bool known = false; // false when the descriptor is gone
    int flags = 0;      // the open flags (O_ACCMODE, O_APPEND, ...)
    uint32_t locks = 0; // the record and whole-file locks taken through this descriptor
};

DescriptorInfo ReadDescriptorInfo(int processId, int descriptor);

} // namespace platform
