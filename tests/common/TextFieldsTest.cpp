/*
 * Pins down how ExtractField picks one field out of separated text by a zero-based index, and what
 * TrimBlanks strips.
 */
#include "common/TextFields.h"

#include <gtest/gtest.h>

TEST(ExtractField, CutsAtEachSeparator) {
    struct Case {
        const char* separator;
        int index;
        const char* text;
        const char* field;
    } cases[] = {
        {":", 1, "a::b", ""},     {":", 2, "a::b", "b"},     {":", 3, "a::b", ""},
        {":", 0, "", ""},         {":", 1, "a:", ""},        {".", 0, "245.1.0", "245"},
        {".", 2, "245.1.0", "0"}, {"||", 1, "x||y||z", "y"}, {":", 0, "whole", "whole"},
        {"", 0, "abc", "abc"},    {"", 1, "abc", ""},
    };
    // "a::b" cut at ":" gives "a", "" and "b", so index 3 is past the end and yields "". An empty
    // separator cuts nowhere: the whole text is field 0.
    for (const Case& c : cases)
        EXPECT_EQ(ExtractField(c.separator, c.index, c.text), c.field)
            << "'" << c.separator << "' " << c.index << " '" << c.text << "'";
}

TEST(TrimBlanks, TakesControlsAndSpacesFromBothEndsOnly) {
    EXPECT_EQ(TrimBlanks(" \t\r\n5:12\x01 "), "5:12");
    EXPECT_EQ(TrimBlanks("a b\tc"), "a b\tc");
    EXPECT_EQ(TrimBlanks("\r\n"), "");
    EXPECT_EQ(TrimBlanks("pi\xC3\xB9"), "pi\xC3\xB9"); // UTF-8 bytes are no blanks
}
