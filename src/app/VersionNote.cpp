// The executable's version, where FileVersionText finds it.
#include "platform/VersionNote.h"

namespace {

[[gnu::used, gnu::section(".note.nolvo.version"),
  gnu::aligned(4)]] const platform::VersionNote kVersionNote = {
    6, // "Nolvo" and its NUL; the name field pads it to 8
    sizeof(uint16_t) * 4,
    platform::kVersionNoteType,
    "Nolvo",
    {RINNOVO_VERSION_MAJOR, RINNOVO_VERSION_MINOR, RINNOVO_VERSION_PATCH, RINNOVO_VERSION_TWEAK}};

} // namespace
