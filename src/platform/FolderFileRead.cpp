/*
 * Reads a size-limited regular file only when its resolved path lies below the resolved folder.
 * Both paths are resolved and compared before the open, then type, size and place are checked
 * again on the open descriptor, because names can change in between. The bytes are counted once
 * more as they arrive.
 */
#include "platform/FolderFileRead.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// The added slash keeps siblings out: for "/srv/a" the prefix is "/srv/a/", which "/srv/ab/x" does
// not start with. The folder itself does not count as inside, and `folder` must not be empty.
bool Inside(const std::string& folder, const std::string& path) {
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Sole owner of the descriptor, so that each early return closes it; a copy would close the same
// number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<std::string> ReadFileInFolder(const std::string& folder, const std::string& path,
                                            size_t maxBytes) {
    std::optional<std::string> realFolder = RealPath(folder);
    std::optional<std::string> realFile = RealPath(path);
    struct stat info {};
    // Checked before the open: opening a device can already act on it.
    if (!realFolder || !realFile || !Inside(*realFolder, *realFile) || stat(realFile->c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    Descriptor file(open(realFile->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    // And again on what was opened, in case the name was swapped meanwhile.
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes)
        return std::nullopt;
    // O_NOFOLLOW covers just the last name of the path. A folder above it may have become a link
    // meanwhile, so the path of the opened file is compared as well.
    std::optional<std::string> opened = RealPath("/proc/self/fd/" + std::to_string(file.Get()));
    if (!opened || !Inside(*realFolder, *opened))
        return std::nullopt;

    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        // An empty file ends here with an empty string, which differs from no value.
        if (got == 0)
            return bytes;
        // A file that grows past the limit while it is read is refused all the same.
        if (bytes.size() + static_cast<size_t>(got) > maxBytes)
            return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace platform
