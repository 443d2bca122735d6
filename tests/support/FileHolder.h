#pragma once

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process holding a file open, as a running program or an open document does, or only
// mapped, as a loaded library is; it lets go when the object goes.
class FileHolder {
public:
    enum class How { Open, MappedOnly };

    explicit FileHolder(const std::string& path, How how = How::Open) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            // Only the file is held: the test's other descriptors (a database's, with its locks) are let go.
            for (int other = 3; other < 1024; ++other)
                if (other != ready[1])
                    close(other);
            int fd = open(path.c_str(), O_RDONLY);
            if (how == How::MappedOnly) {
                mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
                close(fd); // only the mapping holds the file now
            }
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~FileHolder() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

private:
    pid_t m_pid;
};
