/*
 * Checks the conversion between Windows-1252 and UTF-8 in both directions, including text that has
 * no equivalent.
 */
#include "platform/Cp1252Codec.h"

#include <gtest/gtest.h>

using platform::Cp1252ToUtf8;
using platform::Utf8ToCp1252;

TEST(Cp1252Codec, AccentsAndEuroRoundTrip) {
    const std::string cp1252 = "citt\xE0 \x80 \xC8 perch\xE9";
    EXPECT_EQ(Cp1252ToUtf8(cp1252), "città € È perché");
    EXPECT_EQ(Utf8ToCp1252("città € È perché"), cp1252);
}

TEST(Cp1252Codec, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // The range includes bytes that Windows-1252 leaves undefined, such as 0x81, which must also
    // come back unchanged.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252Codec, UnmappableAndInvalidBecomeQuestionMarks) {
    // A valid character gives one mark however many bytes it has; invalid input gives one per
    // byte.
    EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\x80z"), "a?z"); // a CJK letter
    EXPECT_EQ(Utf8ToCp1252("a\xFF\xFEz"), "a??z");    // not UTF-8 at all
    EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80"), "?"); // an emoji
}
