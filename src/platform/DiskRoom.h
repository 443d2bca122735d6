#pragma once

#include <cstdint>
#include <string>

// The room on a file system, read with statvfs.
namespace platform {

struct FileSystemRoom {
    uint64_t device = 0;    // tells the file systems apart
    uint64_t freeBytes = 0; // what a process without the reserved blocks may still write
};

// The room of the file system that holds `path`, or its nearest folder above that exists (a
// folder about to be made). False, with the system's words in `error`, when it cannot be read.
bool ReadFileSystemRoom(const std::string& path, FileSystemRoom& room, std::string& error);

} // namespace platform
