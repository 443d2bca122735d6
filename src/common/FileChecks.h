#pragma once

#include "common/GlobalState.h"
#include "common/UpdateLog.h"

#include <string>

// True when no other process holds the file and it can be written; in debug mode a refusal
// is logged.
bool IsFileWritable(const std::string& path, const GlobalState& state, UpdateLog& log);
