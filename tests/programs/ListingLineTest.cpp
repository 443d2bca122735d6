/*
 * Checks how lines of a server's directory listing become files and folders, and how those are
 * gathered into a list of entries. A line is decoded against a moment taken from the fake clock,
 * because a date with a time of day carries no year. Decoding has three outcomes: a decoded line,
 * an empty optional when the line does not split into nine tokens, and an exception when a field
 * does not convert. The later tests feed whole listings and compare the resulting list and the
 * log.
 */
#include "programs/ListingLine.h"
#include "common/RinnovoError.h"
#include "programs/ListingEntry.h"
#include "programs/ProgramsFixture.h"

namespace {

struct ListingLineTest : ProgramsFixture {
    // A January day, so that a listed December lies ahead of the current month.
    ListingLineTest() { clock.now = LocalMoment(2026, 1, 10, 8, 0, 0); }
    // Takes the moment from the clock on each call, so a test may move clock.now between two
    // lines.
    std::optional<ListingLine> Decode(const std::string& line) {
        return DecodeListingLine(line, ListingMoment(clock));
    }
};

} // namespace

// A run of spaces parts two tokens just as one space does. "Nov 28 09:41" falls in 2025, since
// November 2026 lies ahead of the fixture's January clock; a date with a year gets midnight as its
// time.
TEST_F(ListingLineTest, DecodesFilesAndFolders) {
    struct Case {
        const char* line;
        bool isDirectory;
        int32_t size;
        TDateTime timeStamp;
        const char* fileName;
    } cases[] = {
        {"drwxr-xr-x   2 ftp ftp     4096 Mar  3  2021 SQL", true, 4096, At(2021, 3, 3), "SQL"},
        {"-rw-r--r--   1 ftp ftp  1048576 Nov 28 09:41 PROG.EXE", false, 1048576, At(2025, 11, 28, 9, 41),
         "PROG.EXE"},
        {"-rw-r--r-- 1 ftp ftp 0 Feb 29 2024 Leap.txt", false, 0, At(2024, 2, 29), "Leap.txt"},
        {"-rw-r--r-- 1 ftp ftp 2147483647 Feb 29 2024 Big.zip", false, 2147483647, At(2024, 2, 29),
         "Big.zip"},
    };
    for (const Case& c : cases) {
        std::optional<ListingLine> decoded = Decode(c.line);
        ASSERT_TRUE(decoded) << c.line;
        EXPECT_EQ(decoded->IsDirectory, c.isDirectory) << c.line;
        EXPECT_EQ(decoded->Size, c.size) << c.line;
        EXPECT_EQ(decoded->TimeStamp, c.timeStamp) << c.line;
        EXPECT_EQ(decoded->FileName, c.fileName) << c.line;
    }
}

// Servers write "hh:mm" for the last six months: across New Year that is mostly the year before.
TEST_F(ListingLineTest, ATimeOfDayTakesTheYearThatDoesNotLieAheadOfTheClock) {
    // The clock's own year is preferred, with one day of leeway: against 10 January 08:00, "Jan 11
    // 08:00" stays in 2026 and 08:01 goes back to 2025. The year after the clock's is not used, so
    // "Jan  1 00:10" seen on 31 December 2025 is January 2025. 29 February steps back to 2024
    // because 2025 has no such day. A year written out is kept even when it lies ahead.
    struct Case {
        std::chrono::system_clock::time_point now;
        const char* date;
        TDateTime expected;
    } cases[] = {
        {LocalMoment(2026, 1, 10, 8, 0, 0), "Dec 30 17:05", At(2025, 12, 30, 17, 5)},
        {LocalMoment(2026, 1, 10, 8, 0, 0), "Jan 10 07:59", At(2026, 1, 10, 7, 59)},
        {LocalMoment(2026, 1, 10, 8, 0, 0), "Jan 11 08:00", At(2026, 1, 11, 8, 0)},
        {LocalMoment(2026, 1, 10, 8, 0, 0), "Jan 11 08:01", At(2025, 1, 11, 8, 1)},
        {LocalMoment(2025, 12, 31, 23, 30, 0), "Jan  1 00:10", At(2025, 1, 1, 0, 10)},
        {LocalMoment(2025, 12, 31, 23, 30, 0), "Dec 31 23:59", At(2025, 12, 31, 23, 59)},
        {LocalMoment(2026, 1, 1, 0, 5, 0), "Dec 31 23:59", At(2025, 12, 31, 23, 59)},
        {LocalMoment(2025, 1, 20, 12, 0, 0), "Feb 29 10:00", At(2024, 2, 29, 10, 0)},
        {LocalMoment(2026, 1, 10, 8, 0, 0), "Jul 14  2026", At(2026, 7, 14)},
    };
    for (const Case& c : cases) {
        clock.now = c.now;
        std::string line = std::string("-rw-r--r-- 1 ftp ftp 10 ") + c.date + " A.DLL";
        std::optional<ListingLine> decoded = Decode(line);
        ASSERT_TRUE(decoded) << line;
        EXPECT_EQ(decoded->TimeStamp, c.expected) << c.date;
    }
}

// The nine are mode, link count, owner, group, size, month, day, year or time, and name. A space
// inside the name makes ten, and a space at either end of the line also spoils the split. The
// result is an empty optional, not an exception.
TEST_F(ListingLineTest, LinesWithoutNineTokensAreNotDecoded) {
    for (const char* line : {"total 12", "-rw-r--r-- 1 ftp ftp 10 Nov 28 09:41 Nuovo documento.txt",
                             " -rw-r--r-- 1 ftp ftp 10 Nov 28 09:41 PROG.EXE",
                             "-rw-r--r-- 1 ftp ftp 10 Nov 28 09:41 PROG.EXE ", ""})
        EXPECT_FALSE(Decode(line)) << line;
}

// These lines do split into nine tokens, so a bad field is an error. "Feb 29 10:00" fails because
// neither 2026 nor 2025 has that day: the search for a year goes back one and no further.
// "9:41:30" is cut at its first colon, which leaves "41:30" as the minutes.
TEST_F(ListingLineTest, FieldsThatDoNotConvertRaise) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"-rw-r--r-- 1 ftp ftp 10 MAR 3 2021 A", "\"MAR 3 2021\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Feb 29 2023 A", "\"Feb 29 2023\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Apr 31 2024 A", "\"Apr 31 2024\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Apr 3 24:00 A", "\"Apr 3 24:00\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Feb 29 10:00 A", "\"Feb 29 10:00\" non è una data valida"},
        // Found by fuzzing: the hour is checked before it is turned into minutes.
        {"-rw-r--r-- 1 ftp ftp 10 Dec 4 40232003:16 A.EXE", "\"Dec 4 40232003:16\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Dec 4 10:2147483647 A.EXE",
         "\"Dec 4 10:2147483647\" non è una data valida"},
        {"-rw-r--r-- 1 ftp ftp 10 Apr x 2024 A", "\"x\" non è un numero intero valido"},
        {"-rw-r--r-- 1 ftp ftp 12k Apr 3 2024 A", "\"12k\" non è un numero intero valido"},
        // A size past 2^31 - 1 is refused, never clamped or wrapped round (2^32 + 10 would read as
        // 10 bytes, and the file could pass for one of that size).
        {"-rw-r--r-- 1 ftp ftp 2147483648 Apr 3 2024 A", "\"2147483648\" non è un numero intero valido"},
        {"-rw-r--r-- 1 ftp ftp 3000000000 Apr 3 2024 A", "\"3000000000\" non è un numero intero valido"},
        {"-rw-r--r-- 1 ftp ftp 4294967306 Apr 3 2024 A", "\"4294967306\" non è un numero intero valido"},
        {"drwxr-xr-x 1 ftp ftp 10 Apr 3 9:41:30 SQL", "\"41:30\" non è un numero intero valido"},
    };
    for (const Case& c : cases) {
        try {
            Decode(c.line);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const RinnovoError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The key is the name in capitals, so prog.exe takes over the entry of PROG.EXE and its position
// in the list. The entry is replaced whole: Id 12 becomes -1 and the folder becomes empty.
// Keep.dll is not in the listing and stays as it was.
TEST_F(ListingLineTest, AReadListingReplacesEntriesByNameAndSkipsFolders) {
    ListingList target;
    target.Set({12, "PROG.EXE", "/opt/velmar/", At(2020, 1, 1), 5});
    target.Set({3, "Keep.dll", "/opt/velmar/", At(2020, 1, 1), 6});
    // Debug mode logs the stored entries as [KEY]=value; the folder SQL leaves no line.
    state.DebugMode = true;
    AddListingLines({"drwxr-xr-x 2 ftp ftp 4096 Mar 3 2021 SQL",
                     "-rw-r--r--   1 ftp ftp  1048576 Nov 28 09:41 prog.exe",
                     "-rw-r--r-- 1 ftp ftp 7 Mar 3 2021 New.dll"},
                    target, state, clock, formats, log);
    std::string progValue = "-1,prog.exe,,\"28/11/2025 09:41:00\",1048576";
    EXPECT_EQ(
        ListingListLines(target, formats),
        (std::vector<std::string>{"PROG.EXE=" + progValue, "KEEP.DLL=3,Keep.dll,/opt/velmar/,01/01/2020,6",
                                  "NEW.DLL=-1,New.dll,,03/03/2021,7"}));
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"[PROG.EXE]=" + progValue, "[NEW.DLL]=-1,New.dll,,03/03/2021,7"}));
}

// The list's Name=Value form would file a name with "=" under its part before the "=", beside or
// in place of another file.
TEST_F(ListingLineTest, AFileWhoseNameHoldsAnEqualsSignIsLeftOutAndLogged) {
    ListingList target;
    AddListingLines({"-rw-r--r-- 1 ftp ftp 5 Mar 3 2021 PROG.EXE",
                     "-rw-r--r-- 1 ftp ftp 9 Mar 3 2021 PROG.EXE=OLD", "-rw-r--r-- 1 ftp ftp 2 Mar 3 2021 ="},
                    target, state, clock, formats, log);
    // The size tells the files apart: 9 here would mean that PROG.EXE=OLD had taken the place of
    // PROG.EXE.
    EXPECT_EQ(ListingListLines(target, formats),
              std::vector<std::string>{"PROG.EXE=-1,PROG.EXE,,03/03/2021,5"});
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"File [PROG.EXE=OLD] del server ignorato: il nome contiene \"=\"",
                                        "File [=] del server ignorato: il nome contiene \"=\""}));
}

// A line that gives an empty optional on its own is an exception within a listing. Entries go in
// one by one without rollback, so A.DLL is already stored when "total 12" fails, and B.DLL is not.
TEST_F(ListingLineTest, ABadLineFailsTheListingAndKeepsWhatCameBefore) {
    ListingList target;
    try {
        AddListingLines({"-rw-r--r-- 1 ftp ftp 7 Mar 3 2021 A.DLL", "total 12",
                         "-rw-r--r-- 1 ftp ftp 7 Mar 3 2021 B.DLL"},
                        target, state, clock, formats, log);
        ADD_FAILURE() << "no error";
    } catch (const RinnovoError& error) {
        EXPECT_STREQ(error.what(), "Impossibile decodificare la riga \"total 12\"");
    }
    EXPECT_EQ(ListingListLines(target, formats), std::vector<std::string>{"A.DLL=-1,A.DLL,,03/03/2021,7"});
}
