#pragma once

#include <string>

// The folder a start works in and whether root may work there. The launcher takes it from the
// file it runs; the wizard it starts takes the launcher's, passed on in the environment, never
// the folder a link in the program folder would lead to. Root writes there (the mirror copy,
// the log, the control files) and runs programs from there, so the folder, and every folder
// above it, must be root's (or the running user's) and writable by no one else; so must the
// folder the program was started from, when another one (a link in /usr/bin), and the scripts
// and notes folders in it, which must be folders and not links.
inline constexpr const char* kProgramFolderVariable = "RINNOVO_PROGRAM_FOLDER";

struct ProgramStart {
    // The running program as the wizard knows it: its name in the program folder.
    std::string executablePath;
    // Why the start must not go on, in Italian, naming the folder and its fix; empty when it may.
    std::string refusal;
};

// wizard: the process is the wizard a launcher started ("MIRROREXE"). Reads nothing in the
// program folder and writes nothing anywhere.
ProgramStart CheckProgramStart(bool wizard);
