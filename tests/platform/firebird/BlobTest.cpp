/*
 * Sends text and binary blobs to a Firebird database and reads them back. Text goes through a
 * named parameter and must return unchanged whatever the database's character set; binary data
 * goes in from a stream inside an explicit transaction and comes out into another stream.
 */
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace platform::firebird;

namespace {

// The fixed seed gives the same bytes in each run. Each byte is the low 8 bits of one generated
// number, so zeros and values above 127 occur too.
std::string RandomBytes(size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

TEST(BlobTest, TextBlobKeepsAccentsInEachCharSet) {
    for (const char* charSet : {"", "UTF8"}) {
        TestDatabase db({.charSet = charSet});
        auto attachment = db.Attach();
        Statement insert(*attachment,
                         {"INSERT INTO SYTC_TRADUZIONE_CAMPI (SYTC_IDIOMA, SYTC_FIELDNAME, SYTC_NOTE)",
                          "VALUES ('it', 'ADIT_C', :NOTE)"},
                         ParamStyle::Named);
        // Windows-1252 has every character here, the euro sign and the quotes included, so a NONE
        // database can hold the text as well as a UTF8 one.
        insert.Param("NOTE").SetText("Perché è così: «più» €\r\nseconda riga");
        insert.Execute();
        Statement select(*attachment, {"SELECT SYTC_NOTE FROM SYTC_TRADUZIONE_CAMPI"});
        ResultSet row = select.Open();
        EXPECT_EQ(row.Fields(0).Kind(), FieldKind::TextBlob);
        EXPECT_EQ(row.Fields(0).AsText(), "Perché è così: «più» €\r\nseconda riga") << charSet;
    }
}

TEST(BlobTest, LargeBinaryValueStreamsBothWays) {
    TestDatabase db;
    auto attachment = db.Attach();
    const std::string module = RandomBytes(2 * 1024 * 1024);
    std::istringstream in(module);
    {
        Transaction transaction(*attachment);
        Statement insert(
            *attachment,
            {"INSERT INTO APPM_APPLICATION_MODULES (APPM_ID, APPM_MODULE_EXPANDED, APPM_MODULE_COMPRESSED)",
             "VALUES (1, :EXPANDED, :COMPRESSED)"},
            ParamStyle::Named);
        insert.Param("EXPANDED").SetStream(in);
        insert.Param("COMPRESSED").SetNull();
        insert.Execute(&transaction);
        transaction.Commit();
    }
    Statement select(
        *attachment,
        {"SELECT APPM_MODULE_EXPANDED, APPM_MODULE_COMPRESSED, OCTET_LENGTH(APPM_MODULE_EXPANDED)",
         "FROM APPM_APPLICATION_MODULES"});
    ResultSet row = select.Open();
    // The server's own count, 2097152 bytes, shows that the whole value was stored, apart from how
    // it is read back.
    EXPECT_EQ(row.Fields(2).AsInt64(), 2 * 1024 * 1024);
    std::ostringstream out;
    row.Fields(0).ReadBlob(out);
    // Compared inside EXPECT_TRUE so that a failure does not print 2 MiB of bytes.
    EXPECT_TRUE(out.str() == module) << "the streamed blob differs";
    EXPECT_TRUE(row.Fields(1).IsNull());
    // A null blob reads as empty bytes, so only IsNull tells it from an empty one.
    EXPECT_EQ(row.Fields(1).AsBytes(), "");
}

} // namespace
