/*
 * Starts the second updater as a child process with a pipe on its standard input and another on
 * its standard output. The constructor blocks until the child reports its attachment, and the open
 * input pipe then keeps it attached until Stop closes it.
 */
#include "support/AttachedUpdater.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

AttachedUpdater::AttachedUpdater(const std::string& database, const std::string& user,
                                 const std::string& password) {
    // Everything the child needs is made before the fork: it only execs.
    std::vector<std::string> environment = {"ATTACHED_UPDATER_PASSWORD=" + password};
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(ATTACHED_UPDATER_EXE), const_cast<char*>(database.c_str()),
                               const_cast<char*>(user.c_str()), nullptr};
    int input[2], output[2];
    // With O_CLOEXEC other programs started meanwhile do not inherit the pipe ends; the copies
    // dup2 makes for the child stay open across execve.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork");
    if (m_pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(input[0]);
        close(input[1]);
        close(output[0]);
        close(output[1]);
        execve(ATTACHED_UPDATER_EXE, argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    // While this copy of the write end stayed open, a child that died would never show as end of
    // file below.
    close(output[1]);
    m_input = input[1];
    // "attached <pid>" once the attachment stands; nothing when the process ended without it.
    std::string said;
    pollfd ready{output[0], POLLIN, 0};
    char c;
    while (poll(&ready, 1, 30000) > 0 && read(output[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(output[0]);
    if (said.rfind("attached ", 0) != 0) {
        // The destructor does not run when the constructor throws, so the child is ended and
        // reaped here.
        Stop();
        throw std::runtime_error("the second updater did not attach to " + database);
    }
}

AttachedUpdater::~AttachedUpdater() {
    Stop();
}

void AttachedUpdater::Stop() {
    if (m_input >= 0) {
        // Must come before waitpid: the child ends only once its input closes.
        close(m_input);
        m_input = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}
