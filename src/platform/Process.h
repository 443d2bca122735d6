#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Starting other programs. A command line is never given to a shell: its arguments text is
// split by the Windows quoting rules (blanks separate, double quotes group, backslashes
// escape a quote) and passed as separate arguments, so no argument can inject a command.
namespace platform {

std::vector<std::string> SplitWindowsArguments(std::string_view arguments);

// A file that a started program finds at `path`, as ever, while what it reads there is the
// private file `image`: a read-only bind mount in a mount namespace of the program's own, which
// nothing outside it sees. A program run from a checked copy of its file so keeps its own path
// (argv[0], a script's $0, /proc/self/exe) and its folder, where it works and which it writes
// into what it installs, and runs exactly the checked bytes, whatever the file at its path holds
// meanwhile. The image is the file of that identity (st_dev, st_ino, as it was made): another
// one under its name refuses the start. Both files must exist; the image may go once the program
// started.
struct FileView {
    std::string path;
    std::string image;
    dev_t imageDevice = 0;
    ino_t imageInode = 0;
};

// Runs program with the arguments and waits without time limit for it to end. True when it
// ran and its exit code is 0. A program name without "/" is looked up in PATH. It inherits
// standard input, output and error and no other descriptor.
bool RunAndWait(const std::string& program, const std::string& arguments);
// The same with views (above); false too when they cannot be set up (no mount namespace may be
// made here).
bool RunAndWait(const std::string& program, const std::string& arguments, const std::vector<FileView>& views);

// The "open" verb: starts program detached from this process (its own session, so closing
// this one or its terminal does not end it) in workingFolder. True when the program started.
// The program inherits standard input, output and error and no other descriptor: a program that
// stays (a tool left open) holds nothing of this run.
bool StartDetached(const std::string& program, const std::string& arguments,
                   const std::string& workingFolder);
// The same with views, as RunAndWait.
bool StartDetached(const std::string& program, const std::string& arguments, const std::string& workingFolder,
                   const std::vector<FileView>& views);

// StartDetached for the process that carries this run on (the mirror copy the launcher starts,
// the new updater the self-update starts): it keeps the pipe of an unattended run's result
// (platform/RunResult.h) besides the standard three.
bool HandOverRun(const std::string& program, const std::string& arguments, const std::string& workingFolder);

} // namespace platform
