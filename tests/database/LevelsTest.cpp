/*
 * Checks how the update levels of a database are read from and recorded in SYUP_UPDATES, using
 * real test databases reached through an alias file. Rows of type "DB" give the database level and
 * rows of type "TXT" the notes level; in both the highest number below 900000 counts. The reads
 * answer false when the database cannot be opened and raise when the table is missing. They share
 * the connection dbVelmar, which stays open after a read and has to be closed before the next
 * database is used.
 */
#include "database/Levels.h"
#include "common/DateTime.h"
#include "database/DatabaseFixture.h"
#include "support/TestDatabase.h"

#include <cmath>

namespace {

// Today comes from the fixture's clock, the same one that is passed to ReadDbLevel, so the
// expected gap and the computed one start from the same moment.
struct LevelsTest : DatabaseFixture {
    TDateTime Today() const { return LocalDateTime(clock.now); }
};

void Execute(platform::firebird::Attachment& attachment, const std::string& sql) {
    attachment.ExecuteDirectly(sql);
}

} // namespace

// Six digits are a minimum width, not a limit: 27 is padded to "000027", while 1234567 keeps its
// seven digits.
TEST(LevelFileNameTest, SixDigitsZeroPaddedALongerNumberUnchanged) {
    EXPECT_EQ(LevelFileName(27), "000027");
    EXPECT_EQ(LevelFileName(0), "000000");
    EXPECT_EQ(LevelFileName(123456), "123456");
    EXPECT_EQ(LevelFileName(1234567), "1234567");
}

TEST_F(LevelsTest, TheDbLevelIsTheHighestBelow900000AndItsDateGivesTheGap) {
    struct Case {
        const char* name;
        FixtureOptions options;
        const char* extraRow; // inserted before the read
        int32_t gapIn;
        int32_t level;
        int32_t gapOut; // -1: the days since 30 December 1899
    };
    // Taking whole days first makes the gap exactly 300, whatever the time of day at which the
    // test runs.
    const double daysAgo300 = std::floor(Today()) - 300;
    for (const Case& c : {
             Case{"never updated", {}, nullptr, 0, 0, -1},
             Case{"300 days ago", {.dbLevel = 5, .dbLevelDate = daysAgo300}, nullptr, 0, 5, 300},
             Case{"a larger gap stays", {.dbLevel = 5, .dbLevelDate = daysAgo300}, nullptr, 400, 5, 400},
             Case{"rows from 900000 are ignored",
                  {.dbLevel = 5, .dbLevelDate = daysAgo300},
                  "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 900000)",
                  0,
                  5,
                  300},
             Case{"notes rows are no db level", {.notesLevel = 30}, nullptr, 0, 0, -1},
         }) {
        TestDatabase database(c.options);
        if (c.extraRow)
            Execute(*database.Attach(), c.extraRow);
        WriteAliases({{"DITTA", database.Path()}});
        // The level starts at -1 so that an expected 0 must have been written by the read. The gap
        // goes in as well as out and the larger one stays: 400 survives a database that is 300
        // days old, while 0 becomes 300.
        int32_t level = -1, gap = c.gapIn;
        ASSERT_TRUE(ReadDbLevel(Database(), clock, "DITTA", level, gap)) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
        // Without a date the days are counted from day zero, so the gap is the day number of
        // today.
        EXPECT_EQ(gap, c.gapOut < 0 ? static_cast<int32_t>(std::floor(Today())) : c.gapOut) << c.name;
        EXPECT_TRUE(dbVelmar.IsOpen()) << "the connection stays open";
        // Closed before the test database of this round goes away and the alias is pointed at the
        // next one.
        dbVelmar.Close();
    }
}

TEST_F(LevelsTest, TheNotesLevelIsTheHighestBelow900000) {
    struct Case {
        const char* name;
        int notesLevel;
        const char* extraRow;
        int32_t level;
    };
    for (const Case& c : {
             Case{"no row", 0, nullptr, 0},
             Case{"one row", 35, nullptr, 35},
             Case{"two rows", 35, "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('TXT', 40)", 40},
             Case{"from 900000 ignored", 35,
                  "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('TXT', 900001)", 35},
             Case{"db rows are no notes level", 35,
                  "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 50)", 35},
         }) {
        TestDatabase database({.notesLevel = c.notesLevel});
        if (c.extraRow)
            Execute(*database.Attach(), c.extraRow);
        WriteAliases({{"DITTA", database.Path()}});
        int32_t level = -1;
        ASSERT_TRUE(ReadNotesLevel(Database(), "DITTA", level)) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
        dbVelmar.Close();
    }
    // None of the five cases may have shown a message, since all their levels are whole numbers.
    EXPECT_TRUE(view.messages.empty());
}

// A level column of another type gives a level that is no whole number.
TEST_F(LevelsTest, ANotesLevelThatIsNoNumberIsReportedAndReadAsZero) {
    TestDatabase database;
    {
        // The block ends this attachment before the read opens its own connection to the changed
        // table.
        auto attachment = database.Attach();
        Execute(*attachment, "DROP TABLE SYUP_UPDATES");
        Execute(
            *attachment,
            "CREATE TABLE SYUP_UPDATES (SYUP_TIPO VARCHAR(3), SYUP_PK NUMERIC(15, 2), SYUP_DATA TIMESTAMP)");
        Execute(*attachment, "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('TXT', 35.5)");
    }
    WriteAliases({{"DITTA", database.Path()}});
    int32_t level = -1;
    // The answer is still true because the database was reached; only the level is unusable, so it
    // becomes 0 and the user is told.
    EXPECT_TRUE(ReadNotesLevel(Database(), "DITTA", level));
    EXPECT_EQ(level, 0);
    ASSERT_EQ(view.messages.size(), 1u);
    // Finding the text at position 0 means that the message begins with it.
    EXPECT_EQ(view.messages[0].rfind("Errore:\r\n", 0), 0u) << view.messages[0];
    // The column has two decimals, so the stored 35.5 is shown as "35.50".
    EXPECT_NE(view.messages[0].find("35.50"), std::string::npos) << view.messages[0];
    EXPECT_NE(view.messages[0].find("\r\nERRORE in verifica livello di note nel database \"DITTA\""),
              std::string::npos);
}

TEST_F(LevelsTest, AnUnavailableDatabaseGivesFalseAndAMissingTableRaises) {
    // The alias is configured but its database file does not exist, which is answered with false
    // rather than an exception.
    WriteAliases({{"SPARITO", dir.File("sparito.fdb")}});
    int32_t level = 0, gap = 0;
    EXPECT_FALSE(ReadNotesLevel(Database(), "SPARITO", level));
    EXPECT_FALSE(ReadDbLevel(Database(), clock, "SPARITO", level, gap));

    TestDatabase database;
    Execute(*database.Attach(), "DROP TABLE SYUP_UPDATES");
    WriteAliases({{"DITTA", database.Path()}});
    EXPECT_THROW(static_cast<void>(ReadNotesLevel(Database(), "DITTA", level)), std::exception);
    EXPECT_THROW(static_cast<void>(ReadDbLevel(Database(), clock, "DITTA", level, gap)), std::exception);
}

TEST_F(LevelsTest, TheNotesLevelIsRecordedOnlyWhenBehindThePublishedOne) {
    state.PublishedNotesLevel = 42;
    struct Case {
        int notesLevel;
        const char* rows; // the TXT levels afterwards
    };
    // With 42 published, a database at 35 gets a new row and keeps the old one. At 42 nothing is
    // added twice, and at 50 the level is not taken back.
    for (const Case& c : {Case{35, "35,42"}, Case{42, "42"}, Case{50, "50"}}) {
        TestDatabase database({.notesLevel = c.notesLevel});
        WriteAliases({{"DITTA", database.Path()}});
        RecordNotesLevel(Database(), "DITTA");
        EXPECT_FALSE(dbVelmar.IsOpen());
        // A second attachment sees the new row only if the recording was committed.
        auto attachment = database.Attach();
        EXPECT_EQ(QueryText(*attachment, "SELECT LIST(SYUP_PK, ',') FROM (SELECT SYUP_PK FROM SYUP_UPDATES "
                                         "WHERE SYUP_TIPO = 'TXT' ORDER BY SYUP_PK)"),
                  c.rows)
            << c.notesLevel;
    }
}
