#pragma once

#include <chrono>

// How long a client of the update server waits on a server that does not answer, so that no
// call outlives the wizard's 45-second timer by much: a connection not set up in `connect`,
// or a request under way that moves no byte for `stall`, ends with an error.
namespace platform {

struct NetworkLimits {
    std::chrono::milliseconds connect{45000};
    std::chrono::milliseconds stall{45000};
};

} // namespace platform
