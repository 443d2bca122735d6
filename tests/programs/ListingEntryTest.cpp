/*
 * Checks the one-line text form of a listing entry in both directions: an entry is encoded under a
 * set of regional formats, decoded under the same set and compared field by field. Timestamps get
 * the closest look, since their text depends on those formats. A damaged line must yield false,
 * one log line and a partly filled entry. The integer reader is also tested alone, at the edges of
 * 32 bits.
 */
#include "programs/ListingEntry.h"
#include "programs/ProgramsFixture.h"

#include "common/Numbers.h"

namespace {

using ListingEntryTest = ProgramsFixture;

void ExpectSameEntry(const ListingEntry& actual, const ListingEntry& expected) {
    EXPECT_EQ(actual.Id, expected.Id);
    EXPECT_EQ(actual.FileName, expected.FileName);
    EXPECT_EQ(actual.Folder, expected.Folder);
    EXPECT_EQ(actual.TimeStamp, expected.TimeStamp);
    EXPECT_EQ(actual.Size, expected.Size);
}

} // namespace

// Midnight stands for a date without a time: 15 March 2024 is written 15/03/2024 and must read
// back as 00:00. In the second name the inner quotes are doubled, and the comma must stay part of
// the name when the line is split again.
TEST_F(ListingEntryTest, TextFormQuotesOnlyWhatNeedsItAndDropsMidnight) {
    struct Case {
        ListingEntry entry;
        std::string text;
    } cases[] = {
        {{-1, "PROG.EXE", "", At(2026, 11, 28, 9, 41), 1048576},
         "-1,PROG.EXE,,\"28/11/2026 09:41:00\",1048576"},
        {{12, "Nuovo, \"doc\".txt", "/opt/velmar/Report/", At(2024, 3, 15), 0},
         "12,\"Nuovo, \"\"doc\"\".txt\",/opt/velmar/Report/,15/03/2024,0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeListingEntry(c.entry, formats), c.text);
        ListingEntry decoded;
        EXPECT_TRUE(DecodeListingEntry(c.text, decoded, formats, log)) << c.text;
        ExpectSameEntry(decoded, c.entry);
    }
    EXPECT_TRUE(Logged().empty());
}

// The text form follows the machine's formats, so it must read back under any of them,
// including day/month orders that a wrong guess would swap and two-digit years.
TEST_F(ListingEntryTest, ReadsBackWhatItWroteUnderOtherRegionalFormats) {
    RegionalFormats others[] = {
        RegionalFormats::Italian(),
        RegionalFormats("%m/%d/%y", "%I:%M:%S %p"),
        RegionalFormats("%Y-%m-%d", "%H.%M.%S"),
        RegionalFormats("%e.%m.%Y", "%H:%M:%S"),
    };
    // 5 June and 6 May stay valid when day and month are swapped, so a wrong order would give
    // another date instead of an error. 00:30:02 and 12:00:00 depend on AM and PM in a 12-hour
    // format. Under %y, 1999 and 2033 shrink to 99 and 33 and must return to their own centuries.
    TDateTime times[] = {At(2024, 6, 5, 13, 7, 9), At(2024, 5, 6, 0, 30, 2), At(2033, 12, 31),
                         At(1999, 7, 4, 12, 0, 0), At(2024, 2, 29, 23, 59, 58)};
    for (const RegionalFormats& other : others) {
        for (TDateTime time : times) {
            ListingEntry entry{7, "Nuovo documento.txt", "/opt/velmar/", time, 42};
            std::string text = EncodeListingEntry(entry, other);
            ListingEntry decoded;
            ASSERT_TRUE(DecodeListingEntry(text, decoded, other, log)) << text;
            ExpectSameEntry(decoded, entry);
        }
    }
}

// A listing or a catalogue may give a year below 100; a format that writes the year whole writes
// it as a short number, which is that year and not one of 1950..2049.
TEST_F(ListingEntryTest, YearsBelowAHundredReadBackWhereTheFormatWritesTheYearWhole) {
    RegionalFormats wholeYears[] = {RegionalFormats::Italian(), RegionalFormats("%Y-%m-%d", "%I:%M:%S %p")};
    // Read as two-digit years these would become 2001, 2010, 1999 and 2049, so formats with %y
    // have no place in this test.
    TDateTime times[] = {At(1, 1, 1), At(10, 1, 1, 9, 41), At(99, 12, 31, 23, 59, 59), At(49, 6, 5)};
    for (const RegionalFormats& other : wholeYears) {
        for (TDateTime time : times) {
            ListingEntry entry{3, "PROG.EXE", "", time, 12};
            std::string text = EncodeListingEntry(entry, other);
            ListingEntry decoded;
            ASSERT_TRUE(DecodeListingEntry(text, decoded, other, log)) << text;
            ExpectSameEntry(decoded, entry);
        }
    }
}

// The number of elements is checked before the fields are converted, so a line with 3 or 6 leaves
// even the Id at 0. After that the fields fill from left to right: a bad date keeps Id, name and
// folder, a bad size keeps the date as well.
TEST_F(ListingEntryTest, AFailedDecodeIsLoggedAndKeepsOnlyTheFieldsBeforeTheFailure) {
    struct Case {
        std::string text;
        std::string failure;
        ListingEntry expected;
    } cases[] = {
        {"1,A,B", "Trovati 3 elementi invece di 5", {}},
        {"1,A,B,01/01/2024,5,6", "Trovati 6 elementi invece di 5", {}},
        {"x,A,B,01/01/2024,5", "\"x\" non è un numero intero valido", {}},
        {"7,A,/f/,31/02/2024,5", "\"31/02/2024\" non è una data e ora valida", {7, "A", "/f/", 0, 0}},
        {"7,A,/f/,01/02/2024,5k", "\"5k\" non è un numero intero valido", {7, "A", "/f/", At(2024, 2, 1), 0}},
        {"7,A,/f/,01/02/2024,3000000000",
         "\"3000000000\" non è un numero intero valido",
         {7, "A", "/f/", At(2024, 2, 1), 0}},
    };
    for (const Case& c : cases) {
        view.resultLines.clear();
        // A field that a failed decode did not clear would still show 99, 1 or "stale".
        ListingEntry decoded{99, "stale", "stale", 1, 99};
        EXPECT_FALSE(DecodeListingEntry(c.text, decoded, formats, log)) << c.text;
        ExpectSameEntry(decoded, c.expected);
        EXPECT_EQ(Logged(), std::vector<std::string>{"Impossibile decodificare la riga \"" + c.text +
                                                     "\", errore: " + c.failure});
    }
}

TEST(ReadInt32, AcceptsSignedDecimalIn32BitsOnly) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"0", true, 0},
                 {"-1", true, -1},
                 {"+17", true, 17},
                 {"2147483647", true, INT32_MAX},
                 {"-2147483648", true, INT32_MIN},
                 {"2147483648", false, 0},
                 {"", false, 0},
                 {"-", false, 0},
                 {" 5", false, 0},
                 {"5 ", false, 0},
                 {"0x10", false, 0}};
    for (const Case& c : cases) {
        // A refused text must not leave part of its number behind: "5 " expects 0 here, not 5.
        int32_t value = 0;
        EXPECT_EQ(ReadInt32(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}
