#pragma once

#include <cstdint>

// Layout of the version note our executables carry in the ELF section ".note.nolvo.version":
// a standard note (name size, descriptor size, type, name padded to 4) whose descriptor holds
// the major, minor, release and build numbers.
namespace platform {

inline constexpr char kVersionNoteSection[] = ".note.nolvo.version";
inline constexpr char kVersionNoteName[8] = "Nolvo"; // 6 bytes with NUL, padded to 8
inline constexpr uint32_t kVersionNoteType = 1;

struct VersionNote {
    uint32_t nameSize;
    uint32_t descriptorSize;
    uint32_t type;
    char name[8];
    uint16_t numbers[4];
};

} // namespace platform
