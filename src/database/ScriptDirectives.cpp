/*
 * Reads what a script's first line asks for; the tolerant mark has to be taken away first, so that
 * the other functions see the line that follows it.
 */
#include "database/ScriptDirectives.h"

#include "common/TextFields.h"

namespace {

void RemoveAll(std::string& text, const std::string& piece) {
    // The search resumes where the piece was, since the following text has moved there; an empty
    // piece would never end the loop.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

} // namespace

bool TakeTolerantMark(std::vector<std::string>& lines) {
    if (lines.empty() || lines.front() != "~")
        return false;
    lines.erase(lines.begin());
    return true;
}

bool IsLibraryLine(const std::string& firstLine) {
    return !firstLine.empty() && firstLine.front() == '@';
}

LibraryStep ParseLibraryLine(const std::string& firstLine) {
    return {ExtractField("@", 1, firstLine), TrimBlanks(ExtractField("@", 2, firstLine))};
}

std::string DisplayedNote(const std::string& firstLine) {
    if (firstLine.rfind("/*", 0) != 0 || firstLine.rfind("/*#", 0) == 0)
        return {};
    std::string note = firstLine;
    RemoveAll(note, "/*");
    RemoveAll(note, "*/");
    return TrimBlanks(note);
}

std::string LevelVersionText(const std::string& levelName, const std::string& alias) {
    // For "000110" no digit but zero is found in "000", so the text reads 0.1.10. A name under
    // four characters makes substr raise.
    std::string major = levelName.substr(0, 3);
    size_t digits = major.find_first_not_of('0');
    major = digits == std::string::npos ? "0" : major.substr(digits);
    return "Aggiornamento " + major + "." + levelName.substr(3, 1) + "." + levelName.substr(4, 2) +
           " del database " + alias + ".";
}
