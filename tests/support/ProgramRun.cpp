/*
 * Runs a program by its exact path, with no PATH search, sends its two output streams to files in
 * the test's folder, and reads them back once the wait for its end is over.
 */
#include "support/ProgramRun.h"

#include "support/EventWaits.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

ProgramOutcome RunProgram(const TempDir& dir, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // The pointers lead into `args`, the function's own copy, which must stay unchanged until the
    // spawn.
    argv.push_back(nullptr);
    const std::string out = dir.File("program.out"), err = dir.File("program.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramOutcome outcome;
    // Nothing ran, so the default exit code of -1 and empty texts stand.
    if (spawned != 0)
        return outcome;
    outcome.exitCode = ExitCodeOf(pid);
    outcome.out = dir.Read("program.out");
    outcome.err = dir.Read("program.err");
    return outcome;
}
