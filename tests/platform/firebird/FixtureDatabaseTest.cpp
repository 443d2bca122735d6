/*
 * Builds test databases and queries them back, so that other tests can rely on what the fixture
 * puts in. Each test makes its own TestDatabase, attaches to it and compares query results as text
 * or as a date; rows added by one test are not seen by another.
 */
#include "platform/firebird/Statement.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

TEST(FixtureDatabaseTest, HoldsTheLevelsAskedFor) {
    for (int dialect : {1, 3}) {
        TestDatabase db({.dbLevel = 120, .notesLevel = 40, .dbLevelDate = 45000.25, .dialect = dialect});
        auto attachment = db.Attach();
        // Count and maximum together show one row for each level: with the highest level alone the
        // text would be "1/120".
        EXPECT_EQ(
            QueryText(*attachment,
                      "SELECT COUNT(*) || '/' || MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB'"),
            "120/120");
        EXPECT_EQ(QueryText(*attachment, "SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'TXT'"),
                  "40");
        Statement date(*attachment,
                       {"SELECT SYUP_DATA FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB' AND SYUP_PK = 120"});
        // 45000.25 is 15 March 2023 at 06:00; a quarter of a day is exact in binary, so equality
        // holds.
        EXPECT_EQ(date.Open().Fields(0).AsDateTime(), 45000.25);
        EXPECT_EQ(QueryText(*attachment, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"),
                  std::to_string(dialect));
    }
}

// The updater never writes SYUP_DATA: the database records the time itself.
TEST(FixtureDatabaseTest, LevelRowTakesTheTimeOfItsInsert) {
    TestDatabase db;
    auto attachment = db.Attach();
    attachment->ExecuteDirectly("INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('TXT', 42)");
    // Subtracting 1 from a timestamp goes back one day; a null SYUP_DATA would fail BETWEEN and
    // give "0".
    EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM SYUP_UPDATES WHERE SYUP_DATA "
                                     "BETWEEN CURRENT_TIMESTAMP - 1 AND CURRENT_TIMESTAMP"),
              "1");
}

TEST(FixtureDatabaseTest, ProvinceProcedureCountsMunicipalities) {
    TestDatabase db;
    auto attachment = db.Attach();
    attachment->ExecuteDirectly("INSERT INTO TB06_PROVINCE (TB06_PK, TB06_DES) VALUES ('MI', 'Milano')");
    attachment->ExecuteDirectly(
        "INSERT INTO TB05_COMUNI (TB05_PK, TB05_DES, TB05_TB06_PK) VALUES ('F205', 'Milano', 'MI')");
    attachment->ExecuteDirectly("EXECUTE PROCEDURE PR_TB04_SISTEMA_PROVINCE");
    EXPECT_EQ(QueryText(*attachment, "SELECT TB06_NUM_COMUNI FROM TB06_PROVINCE"), "1");
}

} // namespace
