#pragma once

#include <string>

// The text of an HTML page as a terminal shows it, over libxml2's HTML parser: no tags,
// entities decoded, blanks collapsed as a browser does; paragraphs, table rows and line breaks
// start new lines, list items are bulleted, headings stand apart between blank lines. The head,
// scripts and styles give no text. Never raises: a page that does not parse gives what could
// be read of it.
namespace platform {

// html and the result are UTF-8; lines are ended by "\n".
std::string HtmlToPlainText(const std::string& html);

} // namespace platform
