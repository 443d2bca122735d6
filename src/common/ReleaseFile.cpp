/*
 * Takes two levels from one line of text, reading each field on its own so that a bad one leaves
 * the other intact.
 */
#include "common/ReleaseFile.h"

#include "common/TextFields.h"

#include <climits>
#include <stdexcept>

namespace {

int32_t LevelField(const std::string& line, int index) {
    std::string text = ExtractField(":", index, line);
    try {
        size_t used = 0;
        long long value = std::stoll(text, &used);
        // stoll stops at the first character it cannot use, so "12x" gives used 2 against a size
        // of 3.
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
            return 0;
        return static_cast<int32_t>(value);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

ReleaseLevels ReadReleaseLevels(const std::string& levelsLine) {
    return {LevelField(levelsLine, 0), LevelField(levelsLine, 1)};
}
