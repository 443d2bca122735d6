#pragma once

#include <string>
#include <sys/types.h>

// Whole-file reads and the write path for files written for real: a temporary file in the
// same folder, flushed to disk, then renamed over the old one, so a reader never sees a
// half-written file and a failed write leaves the old file as it was.
namespace platform {

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// The new file keeps the permission bits of the file it replaces when that is a file of the
// running user; a new file, or one replacing a link or another user's file, gets `newFileMode`.
// A link in the place is replaced, never followed; the folder is entered once, by descriptor.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newFileMode,
                         std::string& error);

// Creates a folder and its parents (like mkdir -p).
bool CreateFolders(const std::string& path, mode_t mode, std::string& error);

// The folder part of a path, without trailing separator ("" for a bare name).
std::string FolderOf(const std::string& path);

// Text of errno for messages; a full disk or quota in Italian, the others as the system words them.
std::string SystemErrorText(int error);

} // namespace platform

namespace platform {

// The path of the entry of `folder` whose name equals `name` without regard to ASCII case
// (the exact name first), empty when there is none. Support staff name the program folder's
// control files as they would on Windows, where case does not matter.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name);

bool FileExists(const std::string& path);
// True when anything stands at `path`, a link to nothing included.
bool EntryExists(const std::string& path);
bool FolderExists(const std::string& path);

// Removes the regular files of `folder` whose name ends with `extension` (".txt"), compared
// without regard to ASCII case as on Windows; gives how many went. A folder that cannot be
// read, or a link in the folder's place, removes nothing; links in it are not followed.
int RemoveFilesWithExtension(const std::string& folder, const std::string& extension);

} // namespace platform

namespace platform {

// Copies source to target unless target is a running program, which refuses the copy (text file
// busy), as a program in use does on Windows. Whatever else stands at target (a file, a link,
// never followed) is removed and the copy made as a new file (O_EXCL), with the source's
// permission bits.
bool CopyOverIdleFile(const std::string& source, const std::string& target, std::string& error);

} // namespace platform

namespace platform {

// Appends bytes to a file, creating it (mode 0644) when absent. A link or another entry that is
// not a regular file at that name is replaced by a new file, never written through.
bool AppendToFile(const std::string& path, const std::string& bytes, std::string& error);

bool ChangeCurrentFolder(const std::string& path);
std::string CurrentFolder();

// Creates one folder; its parent must exist.
bool CreateFolder(const std::string& path, mode_t mode);

// True when group or others may read the file.
bool ReadableByOthers(const std::string& path);

// Gives `path` the permission bits of `model`, or `fallbackMode` when `model` does not exist.
bool CopyPermissions(const std::string& model, const std::string& path, mode_t fallbackMode);

} // namespace platform
