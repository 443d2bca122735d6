#include "platform/Process.h"

#include "platform/RunResult.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::vector<char*> ArgumentVector(const std::string& program, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child: nothing but standard input, output and error is inherited, and descriptor 3
// reports a failed exec to the parent (it closes by itself when the exec succeeds). keepFd, above
// 3, stays open too.
void KeepOnlyReportDescriptor(int reportFd, int keepFd = -1) {
    dup2(reportFd, 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    if (keepFd > 3) {
        syscall(SYS_close_range, 4U, static_cast<unsigned>(keepFd - 1), 0U);
        syscall(SYS_close_range, static_cast<unsigned>(keepFd + 1), ~0U, 0U);
    } else {
        syscall(SYS_close_range, 4U, ~0U, 0U);
    }
}

// What the child needs to show its views, made before the fork: the child of a process with
// other threads may make system calls only.
struct ViewSetup {
    explicit ViewSetup(const std::vector<FileView>& views)
        : views(views), asRoot(geteuid() == 0), uidMap(IdMap(geteuid())), gidMap(IdMap(getegid())) {}
    static std::string IdMap(unsigned id) { return std::to_string(id) + " " + std::to_string(id) + " 1"; }

    const std::vector<FileView>& views;
    bool asRoot;
    std::string uidMap;
    std::string gidMap;
};

bool WriteProcFile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// In the child: a mount namespace of its own, which takes the mounts made outside it later on and
// gives none of its own back, with each image bound over its path. Root makes it directly; another
// user only inside a user namespace of its own, where it keeps its identity. 0, or the errno.
int ShowViews(const ViewSetup& setup) {
    if (setup.views.empty())
        return 0;
    if (setup.asRoot) {
        if (unshare(CLONE_NEWNS) != 0)
            return errno;
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
               !WriteProcFile("/proc/self/uid_map", setup.uidMap) ||
               !WriteProcFile("/proc/self/gid_map", setup.gidMap)) {
        return errno ? errno : EPERM;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return errno;
    for (const FileView& view : setup.views) {
        if (mount(view.image.c_str(), view.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return errno;
        // What the path shows now is the image as it was made, not a file put under the image's
        // name meanwhile.
        struct stat shown {};
        if (stat(view.path.c_str(), &shown) != 0)
            return errno;
        if (shown.st_dev != view.imageDevice || shown.st_ino != view.imageInode)
            return EXDEV;
        // A bind takes the flags of the image's mount: the run's folder may lie on a file system
        // mounted noexec. Root sets the view's own; inside a user namespace they are locked as
        // they are.
        if (setup.asRoot && mount(nullptr, view.path.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            return errno;
    }
    return 0;
}

void Exec(const std::string& program, char* const* argv) {
    if (program.find('/') == std::string::npos)
        execvp(program.c_str(), argv);
    else
        execv(program.c_str(), argv);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace

std::vector<std::string> SplitWindowsArguments(std::string_view text) {
    std::vector<std::string> result;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i >= text.size())
            return result;
        std::string argument;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsBlank(text[i]))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    // 2n backslashes and a quote: n backslashes, the quote delimits;
                    // 2n+1 backslashes and a quote: n backslashes and a literal quote.
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                // Inside quotes a doubled quote stands for one literal quote.
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += text[i++];
        }
        result.push_back(argument);
    }
}

bool RunAndWait(const std::string& program, const std::string& arguments) {
    return RunAndWait(program, arguments, {});
}

bool RunAndWait(const std::string& program, const std::string& arguments,
                const std::vector<FileView>& views) {
    std::vector<std::string> split = SplitWindowsArguments(arguments);
    std::vector<char*> argv = ArgumentVector(program, split);
    const ViewSetup setup(views);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        KeepOnlyReportDescriptor(report[1]);
        int code = ShowViews(setup);
        if (code == 0) {
            Exec(program, argv.data());
            code = errno;
        }
        (void)!write(3, &code, sizeof code);
        _exit(127);
    }
    close(report[1]);
    int code = 0;
    ssize_t got;
    while ((got = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = WaitFor(pid);
    if (got > 0)
        return false;
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// keepFd: a descriptor above 3 the program inherits besides the standard three, -1 for none.
bool Detach(const std::string& program, const std::string& arguments, const std::string& workingFolder,
            int keepFd, const std::vector<FileView>& views) {
    std::vector<std::string> split = SplitWindowsArguments(arguments);
    std::vector<char*> argv = ArgumentVector(program, split);
    const ViewSetup setup(views);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child ends at once, so the program is adopted by init and this
        // process never has to reap it.
        setsid();
        if (fork() != 0)
            _exit(0);
        close(report[0]);
        KeepOnlyReportDescriptor(report[1], keepFd);
        int code = ShowViews(setup);
        if (code == 0 && (workingFolder.empty() || chdir(workingFolder.c_str()) == 0))
            Exec(program, argv.data());
        if (code == 0)
            code = errno;
        (void)!write(3, &code, sizeof code);
        _exit(127);
    }
    close(report[1]);
    WaitFor(child);
    int code = 0;
    ssize_t got;
    while ((got = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == 0;
}

} // namespace

bool StartDetached(const std::string& program, const std::string& arguments,
                   const std::string& workingFolder) {
    return StartDetached(program, arguments, workingFolder, {});
}

bool StartDetached(const std::string& program, const std::string& arguments, const std::string& workingFolder,
                   const std::vector<FileView>& views) {
    return Detach(program, arguments, workingFolder, -1, views);
}

bool HandOverRun(const std::string& program, const std::string& arguments, const std::string& workingFolder) {
    return Detach(program, arguments, workingFolder, RunResultDescriptor(), {});
}

} // namespace platform
