#pragma once

#include <string>
#include <string_view>

// Text for an HTML page: "&", "<", ">", '"' and "'" become entities, so that the text shows as
// it is and can open no tag, comment or attribute.
std::string HtmlEscaped(std::string_view text);
