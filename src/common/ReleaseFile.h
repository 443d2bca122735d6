#pragma once

#include <cstdint>
#include <string>

// "Release.txt" on the update server holds two lines; the second gives the published database
// level and the published notes level, separated by ":".
struct ReleaseLevels {
    int32_t DbLevel = 0;
    int32_t NotesLevel = 0;
};

// The levels of the file's second line; a field that is not an integer counts as 0.
ReleaseLevels ReadReleaseLevels(const std::string& levelsLine);
