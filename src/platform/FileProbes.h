#pragma once

#include <cstdint>
#include <string>

// Questions about local files. None of them raises for a missing or locked file.
namespace platform {

// Size of the file, -1 when there is none (0 for what is not a regular file).
int64_t LocalFileSize(const std::string& path);

// True when the file exists, can be opened for writing, and no other process has it open or
// mapped (a running program, a loaded library, an open document). Asked first through a write
// lease, which the kernel grants only to the file's sole opener; where leases are not allowed
// (a file of another owner without CAP_LEASE, a file system without leases) by reading every
// process's open descriptors and mappings in /proc. A symbolic link, pipe or device in the
// file's place is not opened: it is replaced, not written through, so true.
bool HasExclusiveAccess(const std::string& path);

// True when the file may be opened for writing, whoever else has it open: a running program
// (text file busy) counts as writable here, a file without write permission, immutable or on a
// read-only mount does not. A link, pipe or device in the file's place is replaced, so true.
bool MayBeWritten(const std::string& path);

// True when a process other than this one has the file open or mapped, read from every
// process's descriptors and mappings in /proc (true also when /proc cannot be read); false
// for a missing file. HasExclusiveAccess asks this where the kernel grants no lease.
bool OpenInAnotherProcess(const std::string& path);
// True when another process has the file open or mapped, whether or not this process may write
// it: asked through a write lease where the file opens for writing, else (an immutable file, a
// read-only mount, no write permission) by reading every process's open descriptors and
// mappings in /proc. A running program counts as held. False for a missing file, and for a
// link, pipe or device in the file's place (not opened: it is replaced, not written through).
bool IsHeldByAnotherProcess(const std::string& path);

// The four-part version of one of our executables, "major.minor.release.build", read from
// its ELF note ".note.nolvo.version"; empty for any other file.
std::string FileVersionText(const std::string& path);

} // namespace platform
