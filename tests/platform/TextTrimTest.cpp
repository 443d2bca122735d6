/*
 * Checks trimming with different sets of blanks: characters outside the given set stay, and so do
 * blanks inside the text.
 */
#include "platform/TextTrim.h"

#include <gtest/gtest.h>

TEST(Trim, CutsOnlyTheNamedBlanksAndOnlyAtTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view blanks;
        std::string_view trimmed;
    };
    for (const Case& c : {
             // The last row needs its explicit length of 4. A NUL is not a blank, so it also
             // shields the space behind it from being cut.
             Case{"  a b  ", platform::kSpaces, "a b"},
             Case{"\t a \t", platform::kSpaces, "\t a \t"},
             Case{"\t a \t", platform::kSpacesAndTabs, "a"},
             Case{"key\r\n", platform::kSpacesAndTabs, "key\r\n"},
             Case{" key\r\n", platform::kWhiteSpace, "key"},
             Case{"x", platform::kWhiteSpace, "x"},
             Case{"   ", platform::kSpaces, ""},
             Case{"", platform::kSpaces, ""},
             Case{std::string_view("\0 a\0", 4), platform::kSpaces, std::string_view("\0 a\0", 4)},
         })
        EXPECT_EQ(platform::Trim(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
}
