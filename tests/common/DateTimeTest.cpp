#include "common/DateTime.h"
#include "common/RegionalFormats.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(DateTime, DaysSince30December1899) {
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({2026, 12, 20, 12, 0, 0}), 46376.5);
    DateTimeParts back = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 59);
    EXPECT_EQ(back.millisecond, 999);
}

TEST(RegionalFormats, ItalianShortDateAndLongTime) {
    RegionalFormats formats = RegionalFormats::Italian();
    EXPECT_EQ(formats.DateTimeText(EncodeDateTime({2026, 3, 5, 7, 8, 9})), "05/03/2026 07:08:09");
}
