/*
 * Writes values through named parameters and reads them back through the fields of a result set,
 * checking conversions, nulls, the end of the rows and failed lookups. The typed tests share
 * CreateValuesTable and SelectValues: the table is made first, a row is inserted by a Statement,
 * then a second Statement opens the select. A result set stands on its first row as soon as it is
 * opened, and Next moves it on.
 */
#include "platform/firebird/Statement.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

// A table with one column of each type the suite's databases use.
void CreateValuesTable(Attachment& attachment) {
    attachment.ExecuteDirectly(
        "CREATE TABLE T_VALUES (K INTEGER, I INTEGER, B BIGINT, N NUMERIC(9,2), "
        "D DOUBLE PRECISION, TS TIMESTAMP, DT DATE, TM TIME, S VARCHAR(10), C CHAR(4))");
}

// The caller owns the Statement and keeps it alive while it reads the rows. The column order here
// is what Fields(i) follows; K is left out.
ResultSet SelectValues(Statement& select) {
    select.SetLines({"SELECT I, B, N, D, TS, DT, TM, S, C FROM T_VALUES"});
    return select.Open();
}

TEST(ResultSetTest, ValuesKeepTheirTypes) {
    TestDatabase db({.charSet = "UTF8"});
    auto attachment = db.Attach();
    CreateValuesTable(*attachment);
    Statement insert(*attachment,
                     {"INSERT INTO T_VALUES (I, B, N, D, TS, DT, TM, S, C)",
                      "VALUES (:I, :B, :N, :D, :TS, :DT, :TM, :S, :C)"},
                     ParamStyle::Named);
    // 15 March 2024 12:34:56.789, in days since 30 December 1899.
    const double moment = 45366 + (12 * 3600 + 34 * 60 + 56.789) / 86400.0;
    insert.Param("I").SetInteger(-7);
    insert.Param("B").SetInteger(int64_t{1} << 40);
    insert.Param("N").SetInteger(12); // a whole number keeps its value in a NUMERIC with decimals
    insert.Param("D").SetFloat(0.25);
    // The same moment goes into three columns, and each keeps the part its type can hold: both,
    // the day, or the time of day.
    insert.Param("TS").SetDateTime(moment);
    insert.Param("DT").SetDateTime(moment);
    insert.Param("TM").SetDateTime(moment);
    insert.Param("S").SetText(" 42 ");
    insert.Param("C").SetText("ab");
    insert.Execute();

    Statement select(*attachment);
    ResultSet row = SelectValues(select);
    ASSERT_FALSE(row.Eof());
    // The lower-case name finds column I, so lookup ignores case.
    EXPECT_EQ(row.FieldByName("i").AsInt32(), -7);
    EXPECT_EQ(row.FieldByName("B").AsInt64(), int64_t{1} << 40);
    // 2^40 is 1099511627776, beyond the 32-bit maximum of 2147483647: the read must raise, not cut
    // the value short.
    EXPECT_THROW(row.FieldByName("B").AsInt32(), std::runtime_error);
    EXPECT_EQ(row.FieldByName("N").AsText(), "12.00");
    EXPECT_EQ(row.FieldByName("N").Kind(), FieldKind::Numeric);
    EXPECT_DOUBLE_EQ(row.FieldByName("D").AsDouble(), 0.25);
    EXPECT_NEAR(row.FieldByName("TS").AsDateTime(), moment, 1e-9);
    EXPECT_EQ(row.FieldByName("TS").AsText(), "2024-03-15 12:34:56.7890");
    // The DATE column dropped the time, leaving the whole day number 45366.
    EXPECT_EQ(row.FieldByName("DT").AsDateTime(), 45366);
    // A TIME reads as the fraction of a day alone, about 0.524268 here; the tolerance allows for
    // rounding in the subtraction.
    EXPECT_NEAR(row.FieldByName("TM").AsDateTime(), moment - 45366, 1e-9);
    // The blanks around " 42 " do not stop the conversion to a number.
    EXPECT_EQ(row.FieldByName("S").AsInt64(), 42);
    // Size is the declared length in characters, not the 4 characters stored nor the 40 bytes UTF8
    // could take.
    EXPECT_EQ(row.FieldByName("S").Size(), 10u);
    // A CHAR in a multi-byte set keeps the padding of its declared characters only.
    EXPECT_EQ(row.FieldByName("C").AsText(), "ab  ");
    row.Next();
    EXPECT_TRUE(row.Eof());
}

TEST(ResultSetTest, NullsReadAsEmptyZeroAndNoDate) {
    TestDatabase db;
    auto attachment = db.Attach();
    CreateValuesTable(*attachment);
    Statement insert(*attachment,
                     {"INSERT INTO T_VALUES (I, B, N, D, TS, DT, TM, S, C)",
                      "VALUES (:I, :B, :N, :D, :TS, :DT, :TM, :S, :C)"},
                     ParamStyle::Named);
    // Null has to be set on each parameter, because Execute refuses one that was given no value.
    for (const std::string& name : insert.ParamNames())
        insert.Param(name).SetNull();
    insert.Execute();

    Statement select(*attachment);
    ResultSet row = SelectValues(select);
    for (size_t i = 0; i < row.FieldCount(); ++i) {
        Field field = row.Fields(i);
        EXPECT_TRUE(field.IsNull()) << field.Name();
        EXPECT_EQ(field.AsText(), "") << field.Name();
        EXPECT_EQ(field.AsDouble(), 0) << field.Name();
    }
    // Zero is also a real date, 30 December 1899, so only IsNull tells a missing date from that
    // day.
    EXPECT_EQ(row.FieldByName("TS").AsDateTime(), 0);
    EXPECT_EQ(row.FieldByName("I").AsInt32(), 0);
}

TEST(ResultSetTest, EmptyResultIsAtItsEndAndReadsNull) {
    TestDatabase db;
    auto attachment = db.Attach();
    Statement select(*attachment, {"SELECT SYUP_PK FROM SYUP_UPDATES"});
    ResultSet result = select.Open();
    EXPECT_TRUE(result.Eof());
    // Fields can still be read with no current row: they answer as null, and so as 0.
    EXPECT_TRUE(result.Fields(0).IsNull());
    EXPECT_EQ(result.Fields(0).AsInt32(), 0);
    // The table has this column but the select does not name it. FindField reports that with -1,
    // FieldByName by raising.
    EXPECT_EQ(result.FindField("SYUP_DATA"), -1);
    EXPECT_THROW(result.FieldByName("SYUP_DATA"), std::invalid_argument);
}

TEST(ResultSetTest, TextThatIsNoNumberRaises) {
    TestDatabase db;
    auto attachment = db.Attach();
    Statement select(*attachment, {"SELECT CAST('12a' AS VARCHAR(5)) FROM RDB$DATABASE"});
    ResultSet result = select.Open();
    // The leading 12 is not taken as the value: text must be a number as a whole.
    EXPECT_THROW(result.Fields(0).AsInt64(), std::runtime_error);
    EXPECT_THROW(result.Fields(0).AsDouble(), std::runtime_error);
    EXPECT_THROW(result.Fields(0).AsDateTime(), std::runtime_error);
}

// Dialect 1 knows no BIGINT and calls a timestamp DATE; the values go in all the same.
TEST(ResultSetTest, DialectOneDatabaseTakesTheSameValues) {
    TestDatabase db({.dialect = 1});
    auto attachment = db.Attach();
    Statement insert(*attachment,
                     {"INSERT INTO SYUL_USERS_LOGGED (SYUL_ATTACHMENT_ID, SYUL_SYSU_ID, SYUL_TIMESTAMP)",
                      "VALUES (:ID, :USER_ID, :AT)"},
                     ParamStyle::Named);
    insert.Param("ID").SetInteger(3);
    // Given as text, yet the sum read below is 3 + 4 = 7, so it counts as a number.
    insert.Param("USER_ID").SetText("4");
    insert.Param("AT").SetDateTime(45366.5);
    insert.Execute();
    Statement select(*attachment,
                     {"SELECT SYUL_ATTACHMENT_ID + SYUL_SYSU_ID, SYUL_TIMESTAMP FROM SYUL_USERS_LOGGED"});
    ResultSet row = select.Open();
    EXPECT_EQ(row.Fields(0).AsInt32(), 7);
    EXPECT_EQ(row.Fields(1).AsDateTime(), 45366.5);
}

} // namespace
