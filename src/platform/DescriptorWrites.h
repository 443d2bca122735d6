#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Writes every byte to the descriptor, going on after interruptions and short writes; false with
// errno set when the system refuses one.
bool WriteWhole(int fd, const char* data, size_t size);

// The prefix and `letters` random letters or digits: a name for a temporary file that no one else
// can guess ahead.
std::string RandomName(const std::string& prefix, size_t letters);

} // namespace platform
