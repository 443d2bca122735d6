#pragma once

#include <string>
#include <string_view>
#include <vector>

// Starting other programs. A command line is never given to a shell: its arguments text is
// split by the Windows quoting rules (blanks separate, double quotes group, backslashes
// escape a quote) and passed as separate arguments, so no argument can inject a command.
namespace platform {

std::vector<std::string> SplitWindowsArguments(std::string_view arguments);

// Runs program with the arguments and waits without time limit for it to end. True when it
// ran and its exit code is 0. A program name without "/" is looked up in PATH. It inherits
// standard input, output and error and no other descriptor.
bool RunAndWait(const std::string& program, const std::string& arguments);

// The "open" verb: starts program detached from this process (its own session, so closing
// this one or its terminal does not end it) in workingFolder. True when the program started.
// The program inherits standard input, output and error and no other descriptor: a program that
// stays (a tool left open) holds nothing of this run.
bool StartDetached(const std::string& program, const std::string& arguments,
                   const std::string& workingFolder);

// StartDetached for the process that carries this run on (the mirror copy the launcher starts,
// the new updater the self-update starts): it keeps the pipe of an unattended run's result
// (platform/RunResult.h) besides the standard three.
bool HandOverRun(const std::string& program, const std::string& arguments, const std::string& workingFolder);

} // namespace platform
