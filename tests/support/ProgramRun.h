#pragma once

#include "support/TempDir.h"

#include <string>
#include <vector>

// How a program run to its end went: its exit code (-1 when it did not start or a signal ended
// it, -2 when it hung and was killed) and what it wrote on its standard output and error.
struct ProgramOutcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs `args` (the program's path first) with this process's environment, its standard output
// and error going to "program.out" and "program.err" of `dir`, and waits for its end.
ProgramOutcome RunProgram(const TempDir& dir, std::vector<std::string> args);
