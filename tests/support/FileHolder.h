#pragma once

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process holding a file open, as a running program or an open document does, or only
// mapped, as a loaded library is; it lets go when the object goes.
class FileHolder {
public:
    enum class How { Open, OpenForWriting, MappedOnly };

    explicit FileHolder(const std::string& path, How how = How::Open)
        : FileHolder([path, how] {
              int fd = open(path.c_str(), how == How::OpenForWriting ? O_WRONLY : O_RDONLY);
              if (how == How::MappedOnly) {
                  if (mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED)
                      _exit(1);
                  close(fd); // only the mapping holds the file now
              }
          }) {}

    // A process that runs `setUp` (opening, mapping, locking what the test needs) and waits. It
    // lets go of the test's other descriptors first (a database's, with its locks), unless
    // `setUp` needs them (a socket to accept on).
    enum class Inherited { Closed, Kept };
    explicit FileHolder(const std::function<void()>& setUp, Inherited inherited = Inherited::Closed) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            for (int other = 3; other < 1024 && inherited == Inherited::Closed; ++other)
                if (other != ready[1])
                    close(other);
            setUp();
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        // A holder that could not set up (ended before its byte) holds nothing: the test must not
        // go on as if it did.
        char c;
        bool held = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!held) {
            Release();
            throw std::runtime_error("the holding process could not hold the file");
        }
    }
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    pid_t Pid() const { return m_pid; }

    // Ends the holding process now; the object may go later.
    void Release() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};
