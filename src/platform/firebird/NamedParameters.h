#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::firebird {

struct PositionalStatement {
    // The text with every parameter written as "?", as the server takes them.
    std::string text;
    // The parameter name of each "?" in order; empty for a "?" the text already held.
    std::vector<std::string> names;
};

// A parameter is ":" followed by letters, digits, "_" or "$", in the code of the statement only:
// a colon inside quotes or a comment is text.
PositionalStatement ReplaceNamedParameters(std::string_view sql);

} // namespace platform::firebird
