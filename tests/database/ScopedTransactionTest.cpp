/*
 * Checks that work done under a ScopedTransaction stays only after Commit, and is undone by an
 * exception, a Rollback or a lost connection. Insert writes one marker row through the shared
 * connection dbVelmar, while Stored counts it over a separate attachment and so sees committed
 * work only.
 */
#include "database/ScopedTransaction.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "support/TestDatabase.h"

#include <stdexcept>

namespace {

const char kInsert[] = "INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', 77)";
const char kCount[] = "SELECT COUNT(*) FROM SYUP_UPDATES WHERE SYUP_PK = 77";

struct ScopedTransactionTest : DatabaseFixture {
    ScopedTransactionTest() {
        WriteAliases({{"DITTA", database.Path()}});
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(OpenDatabase(Database(), "DITTA"));
    }
    void Insert() {
        dbVelmar.Q_UpdateDB().SetLines({kInsert});
        dbVelmar.Q_UpdateDB().Execute();
    }
    std::string Stored() const { return QueryText(*database.Attach(), kCount); }

    TestDatabase database;
};

} // namespace

TEST_F(ScopedTransactionTest, WorkStaysOnlyWhenCommittedWhateverWayTheBlockIsLeft) {
    try {
        ScopedTransaction transaction(dbVelmar, log);
        Insert();
        // Unwinding destroys the transaction before the handler is entered, so it has already
        // ended when the checks below run.
        throw std::runtime_error("a failure in the block");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(dbVelmar.InTransaction());
    EXPECT_EQ(Stored(), "0") << "an error leaving the block undoes its work";

    {
        ScopedTransaction transaction(dbVelmar, log);
        Insert();
        transaction.Rollback();
        EXPECT_FALSE(dbVelmar.InTransaction());
        transaction.Rollback(); // a second time, and the end of the block, do nothing
    }
    EXPECT_EQ(Stored(), "0");

    {
        ScopedTransaction transaction(dbVelmar, log);
        Insert();
        transaction.Commit();
    }
    EXPECT_EQ(Stored(), "1") << "the end of the block takes nothing committed away";
    // The connection is free for the next one.
    ScopedTransaction next(dbVelmar, log);
    EXPECT_TRUE(dbVelmar.InTransaction());
}

TEST_F(ScopedTransactionTest, AClosedConnectionRefusesToStartOne) {
    dbVelmar.Close();
    EXPECT_THROW(ScopedTransaction transaction(dbVelmar, log), RinnovoError);
}

TEST_F(ScopedTransactionTest, ARollbackOnAConnectionTheServerEndedIsLoggedAndRaisesNothing) {
    {
        ScopedTransaction transaction(dbVelmar, log);
        Insert();
        // The server ends the attachment under the transaction, as an administrator can.
        std::string id = QueryText(dbVelmar.Current(), "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        // Deleting its row here makes Firebird end that attachment. It is done from a second
        // attachment and inside the block, so that the destructor's rollback meets a dead
        // connection.
        database.Attach()->ExecuteDirectly("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
    }
    bool logged = false;
    // The rollback runs in a destructor, where an escaping exception would end the program, so the
    // log is the place to look for the failure.
    for (const std::string& line : view.resultLines)
        logged = logged || line.find("Annullamento della transazione non riuscito: ") != std::string::npos;
    EXPECT_TRUE(logged);
    // The server itself undid the insert when it ended the attachment.
    EXPECT_EQ(Stored(), "0");
}
