#pragma once

#include <string>

// What "NolvoUpdate.EXE --help" prints: what the program does, the options of the console, the
// environment variables it reads and its exit codes. It needs nothing of the installation (no
// rights, no display, no deployment file), so that an operator can read it anywhere.
std::string UsageText();
