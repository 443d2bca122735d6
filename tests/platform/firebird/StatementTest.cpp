/*
 * Runs statements from their lines of text to their results: joining lines, binding named
 * parameters, reporting errors and reusing a prepared statement. A test builds a Statement on an
 * attachment, gives each parameter a value, then calls Execute or Open. The values stored are read
 * back with QueryText, often several rows gathered into one string by LIST.
 */
#include "platform/firebird/Statement.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

TEST(StatementTest, LinesAreOneStatementWithLineBreaks) {
    TestDatabase db;
    auto attachment = db.Attach();
    // Without the break the comment would swallow the rest of the statement.
    Statement statement(*attachment, {"SELECT ADIT_RAGIONE_SOCIALE -- the company",
                                      "FROM ADIT_ANAGRAFE_DITTA", "WHERE ADIT_ID = 1"});
    EXPECT_EQ(statement.Text(),
              "SELECT ADIT_RAGIONE_SOCIALE -- the company\r\nFROM ADIT_ANAGRAFE_DITTA\r\nWHERE ADIT_ID = 1");
    EXPECT_EQ(statement.Open().Fields(0).AsText(), "Ditta di prova");
}

TEST(StatementTest, NamedParametersOutsideQuotesAndComments) {
    TestDatabase db;
    auto attachment = db.Attach();
    Statement insert(*attachment,
                     {"INSERT INTO SYSU_UTENTI (SYSU_ID, SYSU_PK, SYSU_DES)",
                      "VALUES (:ID, :pk, -- :NOT_A_PARAM", "  ':X' || /* :Y */ :Pk)"},
                     ParamStyle::Named);
    // The names in the comments and in the quotes are skipped, and :pk and :Pk are one parameter,
    // listed once under its first spelling.
    EXPECT_EQ(insert.ParamNames(), (std::vector<std::string>{"ID", "pk"}));
    // One prepared statement, run again with new values.
    for (int id : {1, 2}) {
        // Param ignores case too: "id" finds ID. Setting PK once fills both of its places, so the
        // first run stores u1 and ':X' || 'u1', which is ":Xu1".
        insert.Param("id").SetInteger(id);
        insert.Param("PK").SetText("u" + std::to_string(id));
        insert.Execute();
        EXPECT_EQ(insert.RowsAffected(), 1u);
    }
    EXPECT_EQ(QueryText(*attachment, "SELECT LIST(SYSU_PK || '=' || SYSU_DES) FROM SYSU_UTENTI"),
              "u1=:Xu1,u2=:Xu2");
}

TEST(StatementTest, WithoutNamedParametersColonsReachTheServer) {
    TestDatabase db;
    auto attachment = db.Attach();
    // Inside the block :V is a variable of its own code; taken as a parameter it would break the
    // statement.
    Statement block(*attachment, {"EXECUTE BLOCK RETURNS (R INTEGER) AS", "DECLARE V INTEGER;",
                                  "BEGIN V = 5; R = :V; SUSPEND; END"});
    EXPECT_TRUE(block.ParamNames().empty());
    EXPECT_EQ(block.Open().Fields(0).AsInt32(), 5);
}

TEST(StatementTest, EveryParameterNeedsAValue) {
    TestDatabase db;
    auto attachment = db.Attach();
    Statement insert(*attachment, {"INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES (:PK, :DES)"},
                     ParamStyle::Named);
    // An unknown name raises at once, before anything is run.
    EXPECT_THROW(insert.Param("OTHER"), std::invalid_argument);
    insert.Param("PK").SetText("mario");
    try {
        insert.Execute();
        FAIL() << "ran with a parameter without value";
    } catch (const std::invalid_argument& e) {
        // The message names the parameter that still lacks a value.
        EXPECT_NE(std::string(e.what()).find("DES"), std::string::npos) << e.what();
    }
    // An explicit null counts as a value. The refused run leaves the statement usable and PK keeps
    // "mario", so only DES is set here.
    insert.Param("DES").SetNull();
    insert.Execute();
    // COALESCE makes a stored null visible, as it would otherwise read as empty text.
    EXPECT_EQ(QueryText(*attachment, "SELECT COALESCE(SYSU_DES, 'null') FROM SYSU_UTENTI"), "null");
}

TEST(StatementTest, FailureRaisesTheServerCodeAndText) {
    TestDatabase db;
    auto attachment = db.Attach();
    // This insert commits by itself, so the same key below meets a row already stored.
    attachment->ExecuteDirectly("INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 1)");
    try {
        attachment->ExecuteDirectly("INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 1)");
        FAIL() << "a duplicate level was stored";
    } catch (const FirebirdError& e) {
        EXPECT_TRUE(e.Has(isc_unique_key_violation));
        EXPECT_EQ(e.SqlCode(), -803);
        // The text from the server carries the name of the violated constraint.
        EXPECT_NE(std::string(e.what()).find("PK_SYUP_UPDATES"), std::string::npos) << e.what();
    }
}

} // namespace

// Rows of changing shape on one prepared statement: the message laid out for a row is kept only
// while the next row's values fit it.
TEST(StatementTest, RowsOfChangingShapeKeepTheirValues) {
    // In WIN1252 "é" and "€" take one byte each, unlike in UTF-8.
    TestDatabase db({.charSet = "WIN1252"});
    auto attachment = db.Attach();
    attachment->ExecuteDirectly(
        "CREATE TABLE SHAPES (K INTEGER, BIG BIGINT, SMALL SMALLINT, AMOUNT NUMERIC(9,2), "
        "NAME VARCHAR(80), SHORTNAME VARCHAR(3))");
    Statement insert(*attachment,
                     {"INSERT INTO SHAPES VALUES (:K, :BIG, :SMALL, :AMOUNT, :NAME, :SHORTNAME)"},
                     ParamStyle::Named);
    // Sets all six parameters and runs the statement once. The middle four arguments are functions
    // that set a ParamValue; they are auto because each kind, null included, is a different lambda
    // type.
    auto row = [&](int64_t k, auto big, auto small, auto amount, auto name, const std::string& shortName) {
        insert.Param("K").SetInteger(k);
        big(insert.Param("BIG"));
        small(insert.Param("SMALL"));
        amount(insert.Param("AMOUNT"));
        name(insert.Param("NAME"));
        insert.Param("SHORTNAME").SetText(shortName);
        insert.Execute();
    };
    auto null = [](ParamValue& p) { p.SetNull(); };
    auto integer = [](int64_t v) { return [v](ParamValue& p) { p.SetInteger(v); }; };
    auto number = [](double v) { return [v](ParamValue& p) { p.SetFloat(v); }; };
    auto text = [](const std::string& v) { return [v](ParamValue& p) { p.SetText(v); }; };
    row(1, integer(5), integer(1), integer(12), text("abc"), "ab");
    // Beside row 1, BIG outgrows 32 bits, SMALL turns null, AMOUNT changes from integer to
    // floating point and NAME grows from 3 to the full 80 characters.
    row(2, integer(5000000000), null, number(3.25), text(std::string(40, 'e') + std::string(40, 'x')), "xyz");
    // "toolong" has 7 characters for a VARCHAR(3). The row is refused, so 3 is missing from the
    // list below, and the next row must not inherit anything from it.
    EXPECT_THROW(row(3, null, integer(-7), text("4.50"), null, "toolong"), FirebirdError);
    row(4, integer(-5000000000), integer(-7), text("4.50"), null, "ok");
    // 70000 no longer fits 16 bits, and BIG goes back to null after holding a value.
    row(70000, null, integer(2), text("-12345.50"), text("Città €"), "é");
    // Columns that may be null are wrapped in COALESCE: concatenation with a null gives null, and
    // LIST would then leave out the whole row.
    EXPECT_EQ(QueryText(*attachment,
                        "SELECT LIST(K || ':' || COALESCE(BIG, '-') || ':' || COALESCE(SMALL, '-') || "
                        "':' || AMOUNT || ':' || COALESCE(NAME, '-') || ':' || SHORTNAME, '|') FROM SHAPES"),
              "1:5:1:12.00:abc:ab|2:5000000000:-:3.25:" + std::string(40, 'e') + std::string(40, 'x') +
                  ":xyz|4:-5000000000:-7:4.50:-:ok|70000:-:2:-12345.50:Città €:é");
}
