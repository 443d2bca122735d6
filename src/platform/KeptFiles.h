#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Files root keeps aside in a folder of its own (the program folder's previous release): the
// folder is entered by descriptor and never through a link, and a file goes in as a hard link
// of the old one where the file system allows, so that keeping it costs neither room nor the
// time of a copy. Nothing here raises; every call that can fail gives false with an Italian
// `error`.
namespace platform {

// A folder opened by descriptor, closed with the object.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) : m_fd(fd) {}
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Opens the folder at `path` (a trailing separator aside), a link in its last place refused.
bool OpenFolder(const std::string& path, HeldFolder& folder, std::string& error);

// Opens the folder `name` in `parent` (a descriptor, or AT_FDCWD with an absolute `name`), made
// with mode 700 when `create` and it is missing. Refused: a link or anything but a folder in its
// place, a folder of another user; a folder of ours that group or others may enter is given mode
// 700 again. Missing without `create`: false with an empty `error`.
bool OpenPrivateFolder(int parent, const std::string& name, bool create, HeldFolder& folder,
                       std::string& error);

// The times and size of a regular file as it stands.
struct FileStamp {
    uint64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The stamp of the regular file at `path`, a link not followed; false when there is none there
// (`error` empty) or it cannot be looked at.
bool StampOf(const std::string& path, FileStamp& stamp, std::string& error);
bool StampIn(int folder, const std::string& name, FileStamp& stamp, std::string& error);

// Keeps the regular file at `sourcePath` (not followed when a link) in `folder` as the new entry
// `name`: a hard link, or where the two are on different file systems a copy with the same bytes,
// permission bits and times, flushed to the disk. `copied` says which.
bool KeepFileIn(const std::string& sourcePath, int folder, const std::string& name, bool& copied,
                std::string& error);

// The entry `name` of `folder` made, under a new temporary name beside `targetPath`, the file
// that is to replace it (a hard link, or a copy as above); `temporaryPath` receives its path.
bool StageKeptFile(int folder, const std::string& name, const std::string& targetPath,
                   std::string& temporaryPath, std::string& error);

// The SHA-256 (lower-case hex) and size of the entry `name` of `folder`, read to its end.
bool HashIn(int folder, const std::string& name, std::string& sha256, uint64_t& size, std::string& error);

// Reads, and writes whole through a temporary entry and a rename (flushed, mode 600), a small
// file of the folder.
bool ReadFileIn(int folder, const std::string& name, std::string& bytes, std::string& error);
bool WriteFileIn(int folder, const std::string& name, const std::string& bytes, std::string& error);

// The names of the entries of `folder` that are folders (no link), in no order.
std::vector<std::string> FoldersIn(int folder);

// Removes the folder `name` of `parent` and everything in it, never following a link; false when
// something stays.
bool RemoveFolderIn(int parent, const std::string& name);

// Flushes the folder's entries (a rename or a link made in it) to the disk.
bool SyncFolder(int folder);
bool SyncFolderOf(const std::string& path);

} // namespace platform
