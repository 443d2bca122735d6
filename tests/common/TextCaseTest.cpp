/*
 * Runs one table of text pairs through SameText, FoldCase and FoldedHash, which must agree on what
 * counts as the same text whatever its case.
 */
#include "common/TextCase.h"

#include <gtest/gtest.h>

TEST(TextCase, LettersOfWindows1252FoldTogetherAndHashAlike) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"velmar.exe", "VELMAR.EXE", true},
        {"Città", "CITTÀ", true},
        {"àèéìòùþ", "ÀÈÉÌÒÙÞ", true},
        {"÷", "×", false},
        {"ÿ", "Ÿ", false}, // outside the folded range
        {"a", "b", false},
        {"ab", "abc", false},
        {"\xC3", "\xC3", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " " << c.b;
        // Hashes are compared for equal pairs alone, because two different texts may share a hash.
        if (c.same) {
            EXPECT_EQ(FoldedHash(c.a), FoldedHash(c.b)) << c.a;
        }
    }
    EXPECT_EQ(FoldCase("Città di Ulm"), "CITTÀ DI ULM");
    EXPECT_NE(FoldedHash("A.DLL"), FoldedHash("B.DLL"));
}
