/*
 * Checks attachments against a real Firebird engine, each test on a TestDatabase of its own.
 * Values the wrapper reports are compared with fixed ones or with what the server's monitoring
 * tables say. The transaction tests follow one inserted row and count it through QueryText, which
 * sees it only once it is committed.
 */
#include "platform/firebird/Attachment.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"
#include "support/TestDatabase.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

// The server leaves the protocol null for an embedded attachment, so COALESCE turns it into a text
// that can be compared.
TEST(AttachmentTest, PlainPathOpensTheFileThroughTheEmbeddedEngine) {
    TestDatabase db;
    auto attachment = db.Attach();
    // An embedded attachment has no network protocol.
    EXPECT_EQ(QueryText(*attachment, "SELECT COALESCE(MON$REMOTE_PROTOCOL, 'embedded') FROM MON$ATTACHMENTS "
                                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              "embedded");
}

TEST(AttachmentTest, Firebird3DatabaseReportsOds12) {
    TestDatabase db;
    auto attachment = db.Attach();
    OdsVersion ods = attachment->Ods();
    EXPECT_EQ(ods.major, 12);
    EXPECT_EQ(ods.minor, 0);
    EXPECT_EQ(QueryText(*attachment, "SELECT MON$ODS_MAJOR || '.' || MON$ODS_MINOR FROM MON$DATABASE"),
              "12.0");
}

// A database made with no set given reports NONE. Names must come without trailing spaces, or the
// comparison fails.
TEST(AttachmentTest, DefaultCharSetIsTheTrimmedName) {
    for (const char* charSet : {"", "UTF8", "WIN1252"}) {
        TestDatabase db({.charSet = charSet});
        auto attachment = db.Attach();
        EXPECT_EQ(attachment->DefaultCharSet(), *charSet ? charSet : "NONE");
    }
}

TEST(AttachmentTest, MissingFileRaisesTheServerCodeAndText) {
    TempDir dir;
    try {
        // FAIL on the next line is reached only if no exception comes.
        Attachment::Attach({dir.File("missing.fdb"), "SYSDBA", "", 3, ""});
        FAIL() << "attached to a missing file";
    } catch (const FirebirdError& e) {
        EXPECT_EQ(e.GdsCode(), isc_io_error);
        EXPECT_EQ(e.SqlCode(), -902);
        EXPECT_NE(std::string(e.what()).find(dir.File("missing.fdb")), std::string::npos) << e.what();
    }
}

TEST(AttachmentTest, CloseDiscardsWorkNeverCommitted) {
    TestDatabase db;
    auto attachment = db.Attach();
    // Declared after the attachment, it would normally be destroyed first; the reset below
    // reverses that order.
    Transaction transaction(*attachment);
    Statement(*attachment, {"INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 7)"})
        .Execute(&transaction);

    attachment->Close();
    EXPECT_FALSE(transaction.IsActive());
    EXPECT_THROW(attachment->Raw(), std::logic_error);
    // The transaction outlives its attachment without harm.
    attachment.reset();

    // Counted through a new attachment, which sees only committed rows.
    EXPECT_EQ(QueryText(*db.Attach(), "SELECT COUNT(*) FROM SYUP_UPDATES"), "0");
}

// Update libraries get the raw interfaces: what they run falls into the caller's transaction.
TEST(AttachmentTest, RawInterfacesRunInTheCallersTransaction) {
    TestDatabase db;
    auto attachment = db.Attach();
    {
        Transaction transaction(*attachment);
        Firebird::IAttachment* raw = attachment->Raw();
        // This wrapper turns an error status into an exception, so a failed insert cannot pass
        // unnoticed.
        Firebird::ThrowStatusWrapper status(Firebird::fb_get_master_interface()->getStatus());
        raw->execute(&status, transaction.Raw(), 0,
                     "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 1)", attachment->Dialect(),
                     nullptr, nullptr, nullptr, nullptr);
        status.dispose();
        // QueryText runs outside the caller's transaction, so the row is still invisible to it.
        EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM SYUP_UPDATES"), "0");
        transaction.Commit();
    }
    EXPECT_EQ(QueryText(*attachment, "SELECT COUNT(*) FROM SYUP_UPDATES"), "1");
}

} // namespace
