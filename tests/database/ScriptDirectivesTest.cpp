/*
 * Checks how the update scripts' own notation is read: the level number, the first line with its
 * note or library, and the tilde that makes a script tolerant. IsLibraryLine decides how a first
 * line is treated: ParseLibraryLine takes the lines it accepts, DisplayedNote the others.
 */
#include "database/ScriptDirectives.h"

#include <gtest/gtest.h>

TEST(LevelVersionTextTest, MajorAsANumberThenOneDigitThenTwo) {
    // The six digits are split three, one and two: 012, 3 and 45. The first part loses its leading
    // zeros and the last keeps them, so 000002 gives 0.0.02.
    EXPECT_EQ(LevelVersionText("012345", "DITTA"), "Aggiornamento 12.3.45 del database DITTA.");
    EXPECT_EQ(LevelVersionText("000002", "DITTA"), "Aggiornamento 0.0.02 del database DITTA.");
    EXPECT_EQ(LevelVersionText("100123", "ALTRA"), "Aggiornamento 100.1.23 del database ALTRA.");
}

TEST(ScriptDirectivesTest, TheFirstLineSaysWhatTheScriptShowsAndRuns) {
    struct Case {
        const char* line;
        bool library;
        const char* libraryName;
        const char* note;
    };
    // A note needs the comment to open at the very first character, and a # right after the
    // opening hides it. In a library line the text between the second and third @ is the note, and
    // what follows is dropped.
    for (const Case& c : {
             Case{"/* Nuovi campi anagrafica */", false, "", "Nuovi campi anagrafica"},
             Case{"/*Prima*/ /*seconda*/ SELECT 1", false, "", "Prima seconda SELECT 1"},
             Case{"/*# interno */", false, "", ""},
             Case{" /* un blank davanti */", false, "", ""},
             Case{"ALTER TABLE X ADD Y INTEGER", false, "", ""},
             Case{"@Libreria.so@ Nuovi indici @ altro", true, "Libreria.so", "Nuovi indici"},
             Case{"@Libreria.so", true, "Libreria.so", ""},
             Case{"@@nota", true, "", "nota"},
         }) {
        EXPECT_EQ(IsLibraryLine(c.line), c.library) << c.line;
        if (c.library) {
            LibraryStep step = ParseLibraryLine(c.line);
            EXPECT_EQ(step.library, c.libraryName) << c.line;
            EXPECT_EQ(step.note, c.note) << c.line;
        } else {
            EXPECT_EQ(DisplayedNote(c.line), c.note) << c.line;
        }
    }
}

TEST(ScriptDirectivesTest, OnlyAFirstLineOfExactlyATildeMakesAScriptTolerant) {
    struct Case {
        std::vector<std::string> lines;
        bool tolerant;
        std::vector<std::string> left;
    };
    for (const Case& c : {
             Case{{"~", "UPDATE X SET Y = 1"}, true, {"UPDATE X SET Y = 1"}},
             Case{{"~"}, true, {}},
             Case{{"~ ", "UPDATE X SET Y = 1"}, false, {"~ ", "UPDATE X SET Y = 1"}},
             Case{{"UPDATE X SET Y = 1", "~"}, false, {"UPDATE X SET Y = 1", "~"}},
             Case{{}, false, {}},
         }) {
        // Works on a copy because TakeTolerantMark removes the mark from the list it is given, and
        // the case is const.
        std::vector<std::string> lines = c.lines;
        EXPECT_EQ(TakeTolerantMark(lines), c.tolerant);
        EXPECT_EQ(lines, c.left);
    }
}
