/*
 * Checks how text is converted between the program's UTF-8, the connection's character set and the
 * column's. The same text goes in as a parameter and inside the statement, is read back as text,
 * and is then compared byte by byte through a cast to OCTETS. The last test turns to text a set
 * cannot hold: it must raise an error and leave the table empty.
 */
#include "platform/firebird/Statement.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

// 13 characters: 21 bytes in UTF-8, with two for each accented letter and three for the euro sign,
// but 13 in Windows-1252.
const std::string accented = "Città àèìòù €";

struct Stored {
    const char* charSet;
    std::string bytes;
};

// What the column holds once written: NONE takes the suite's code page, Windows-1252.
const Stored stored[] = {
    {"", "Citt\xE0 \xE0\xE8\xEC\xF2\xF9 \x80"},
    {"UTF8", accented},
    {"WIN1252", "Citt\xE0 \xE0\xE8\xEC\xF2\xF9 \x80"},
};

// The cast to OCTETS stops any conversion on the way out, so the result is what the column really
// holds. Reading the column as text would hide a wrong encoding that is undone on reading.
std::string StoredBytes(Attachment& attachment, int id) {
    Statement select(attachment,
                     {"SELECT CAST(SYSU_DES AS VARCHAR(50) CHARACTER SET OCTETS) FROM SYSU_UTENTI",
                      "WHERE SYSU_ID = " + std::to_string(id)});
    return select.Open().Fields(0).AsBytes();
}

TEST(CharSetTest, DatabasesOfDifferentSetsAreReadAndWrittenInTurn) {
    // Declared before the attachments, so that these are destroyed first and no database goes
    // while still attached.
    std::vector<std::unique_ptr<TestDatabase>> databases;
    std::vector<std::unique_ptr<Attachment>> attachments;
    for (const Stored& s : stored) {
        databases.push_back(std::make_unique<TestDatabase>(FixtureOptions{.charSet = s.charSet}));
        attachments.push_back(databases.back()->Attach());
    }
    // Through a parameter and inside the statement's own text, one database after the other.
    for (auto& attachment : attachments) {
        Statement insert(*attachment,
                         {"INSERT INTO SYSU_UTENTI (SYSU_ID, SYSU_PK, SYSU_DES) VALUES (1, 'p', :DES)"},
                         ParamStyle::Named);
        insert.Param("DES").SetText(accented);
        insert.Execute();
    }
    for (auto& attachment : attachments)
        attachment->ExecuteDirectly("INSERT INTO SYSU_UTENTI (SYSU_ID, SYSU_PK, SYSU_DES) VALUES (2, 'l', '" +
                                    accented + "')");

    for (size_t i = 0; i < attachments.size(); ++i) {
        Attachment& attachment = *attachments[i];
        // Both rows hold the same text, so the order in which LIST joins them does not matter.
        EXPECT_EQ(QueryText(attachment, "SELECT LIST(SYSU_DES, '|') FROM SYSU_UTENTI"),
                  accented + "|" + accented)
            << stored[i].charSet;
        // Attachments were made in the order of the stored table, so the index fits both.
        EXPECT_EQ(StoredBytes(attachment, 1), stored[i].bytes) << stored[i].charSet;
        EXPECT_EQ(StoredBytes(attachment, 2), stored[i].bytes) << stored[i].charSet;
    }
}

// On a NONE connection every column comes in its own set: each is converted by its own.
TEST(CharSetTest, ColumnsOfOtherSetsOnANoneConnection) {
    TestDatabase db;
    auto attachment = db.Attach();
    attachment->ExecuteDirectly("CREATE TABLE T_SETS (L VARCHAR(10) CHARACTER SET ISO8859_1, "
                                "U VARCHAR(10) CHARACTER SET UTF8)");
    Statement insert(*attachment, {"INSERT INTO T_SETS (L, U) VALUES (:L, :U)"}, ParamStyle::Named);
    insert.Param("L").SetText("àé");
    // The euro sign is only in the UTF8 column, as ISO8859_1 has none.
    insert.Param("U").SetText("àé€");
    insert.Execute();
    Statement select(*attachment, {"SELECT L, U, CAST(L AS VARCHAR(10) CHARACTER SET OCTETS) FROM T_SETS"});
    ResultSet row = select.Open();
    EXPECT_EQ(row.Fields(0).AsText(), "àé");
    EXPECT_EQ(row.Fields(1).AsText(), "àé€");
    // One byte for each letter: the ISO8859_1 column holds E0 E9, not the four bytes of the UTF-8
    // text.
    EXPECT_EQ(row.Fields(2).AsBytes(), "\xE0\xE9");
}

// Text a set cannot hold is refused, as the server refuses it, never stored as "?". The refusal
// comes from the client where it converts the text (its message names the characters), from the
// server where the connection's set holds the text and the column's does not.
TEST(CharSetTest, TextTheSetCannotHoldIsRefused) {
    // The set of the database, which its columns take, and that of the connection are separate,
    // since their difference decides who refuses the text. An empty name stands for none given.
    struct Case {
        const char* how;
        const char* databaseSet;
        const char* connectionSet;
        bool asParameter;
        bool refusedByTheClient;
    };
    const Case cases[] = {
        {"WIN1252, parameter", "WIN1252", "WIN1252", true, true},
        {"WIN1252, statement text", "WIN1252", "WIN1252", false, true},
        {"NONE, parameter", "", "", true, true},
        {"NONE, statement text", "", "", false, true},
        {"ISO8859_1, parameter", "ISO8859_1", "ISO8859_1", true, true},
        {"WIN1252 over UTF8, parameter", "WIN1252", "UTF8", true, false},
        {"WIN1252 over UTF8, statement text", "WIN1252", "UTF8", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TestDatabase db(FixtureOptions{.charSet = c.databaseSet});
        ConnectParams params = db.Params();
        // Replaces the fixture's set for the connection alone; the database keeps the one it was
        // made with.
        params.charSet = c.connectionSet;
        auto attachment = Attachment::Attach(params);
        // Neither Windows-1252 nor ISO8859_1 has "≥" or "Ω", while UTF8 holds both. The other
        // characters are plain ASCII, so the message must name just these two.
        const std::string text = "a ≥ b, Ω";
        try {
            if (c.asParameter) {
                Statement insert(*attachment,
                                 {"INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('p', :DES)"},
                                 ParamStyle::Named);
                insert.Param("DES").SetText(text);
                insert.Execute();
            } else {
                attachment->ExecuteDirectly("INSERT INTO SYSU_UTENTI (SYSU_PK, SYSU_DES) VALUES ('l', '" +
                                            text + "')");
            }
            // Unlike FAIL, this does not leave the test, so the count below still runs.
            ADD_FAILURE() << "stored";
        } catch (const FirebirdError& error) {
            // The same code and SQL code are expected whether client or server refuses, so a
            // caller need not tell them apart.
            EXPECT_TRUE(error.Has(isc_transliteration_failed)) << error.what();
            EXPECT_EQ(error.SqlCode(), -802);
            if (c.refusedByTheClient) {
                EXPECT_NE(std::string(error.what()).find("il set di caratteri"), std::string::npos)
                    << error.what();
                EXPECT_NE(std::string(error.what()).find("\"≥\" (U+2265), \"Ω\" (U+03A9)"), std::string::npos)
                    << error.what();
            }
        }
        // Runs on the attachment that met the error, so it also shows that the connection can
        // still be used.
        EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM SYSU_UTENTI"), "0");
    }
}

} // namespace
