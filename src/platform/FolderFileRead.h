#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The bytes of a regular file that lies inside `folder` once every link is followed, of at most
// `maxBytes`; nothing for anything else: a file outside the folder, a device, a FIFO, a folder,
// a file too large, or one that cannot be read. Nothing but a regular file inside the folder is
// ever opened, and the read never waits on a writer.
std::optional<std::string> ReadFileInFolder(const std::string& folder, const std::string& path,
                                            size_t maxBytes);

} // namespace platform
