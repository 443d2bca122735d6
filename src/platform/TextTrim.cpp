/*
 * Narrows a view to its outermost characters that are not blanks, copying nothing.
 */
#include "platform/TextTrim.h"

namespace platform {

std::string_view Trim(std::string_view text, std::string_view blanks) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    // With spaces as blanks, " ab " has first 1 and last 2, so two characters are kept.
    return text.substr(first, last - first + 1);
}

} // namespace platform
