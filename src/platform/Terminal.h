#pragma once

#include <cstdio>

namespace platform {

// True when the stream writes to a terminal, where a line may be drawn again in place; false for
// a file or a pipe, which would keep every drawing.
bool IsTerminal(std::FILE* stream);

} // namespace platform
