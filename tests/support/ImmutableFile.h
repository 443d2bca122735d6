/*
 * Sets the Linux immutable attribute on construction and clears it on destruction, only if setting
 * it worked, so a test must ask IsSet before relying on it.
 */
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

// A file nobody may write while the object lives, not even root: the immutable attribute.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& path) : m_path(path) { m_set = SetFlag(true); }
    ~ImmutableFile() {
        if (m_set)
            SetFlag(false);
    }
    bool IsSet() const { return m_set; }

private:
    bool SetFlag(bool on) {
        // Read-only, since an immutable file cannot be opened for writing when the flag has to be
        // cleared.
        int fd = open(m_path.c_str(), O_RDONLY);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // Flags that could not be read are not written back, which would wipe the file's other
        // attributes.
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return done;
    }
    std::string m_path;
    bool m_set = false;
};
