#pragma once

#include <string>
#include <vector>

// The first line of an update script may say how the script runs:
//   "~"              tolerant: a failure of its statement or library is ignored and the level is
//                    recorded all the same (the line is taken away before anything else is read)
//   "@library@note"  a call into an update library; the other lines are not used
//   "/* note */"     a comment shown to the operator while the script runs; it stays part of the
//                    statement
//   "/*# ... */"     and anything else: nothing is shown

// Takes the tolerant mark away; true when the first line was exactly "~".
bool TakeTolerantMark(std::vector<std::string>& lines);

bool IsLibraryLine(const std::string& firstLine);

struct LibraryStep {
    std::string library; // between the first and the second "@"
    std::string note;    // after the second "@" up to a third one, blanks trimmed
};
LibraryStep ParseLibraryLine(const std::string& firstLine);

// The comment a statement's first line shows, with every "/*" and "*/" taken out and blanks
// trimmed; empty for a hidden comment ("/*#") or any other line.
std::string DisplayedNote(const std::string& firstLine);

// "Aggiornamento 12.3.45 del database DITTA." for the script named 012345 of alias DITTA.
std::string LevelVersionText(const std::string& levelName, const std::string& alias);
