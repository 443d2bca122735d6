/*
 * Checks what stays in the database after transactions end by commit, by rollback or by going out
 * of scope, and which statements may run inside one. InsertLevel writes through the transaction it
 * is handed, while Levels reads without it, so a test sees the outcome only after that transaction
 * has ended.
 */
#include "platform/firebird/Transaction.h"
#include "platform/firebird/Statement.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace platform::firebird;

namespace {

void InsertLevel(Attachment& attachment, Transaction* transaction, int level) {
    Statement(attachment,
              {"INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('DB', " + std::to_string(level) + ")"})
        .Execute(transaction);
}

// The inner select sorts because LIST promises no order of its own. With no rows LIST gives null,
// which reads as "".
std::string Levels(Attachment& attachment) {
    return QueryText(attachment,
                     "SELECT LIST(SYUP_PK) FROM (SELECT SYUP_PK FROM SYUP_UPDATES ORDER BY SYUP_PK)");
}

TEST(TransactionTest, CommitKeepsAndRollbackDiscards) {
    TestDatabase db;
    auto attachment = db.Attach();
    {
        Transaction kept(*attachment);
        InsertLevel(*attachment, &kept, 1);
        kept.Commit();
        EXPECT_FALSE(kept.IsActive());
    }
    {
        Transaction dropped(*attachment);
        InsertLevel(*attachment, &dropped, 2);
        dropped.Rollback();
    }
    EXPECT_EQ(Levels(*attachment), "1");
}

TEST(TransactionTest, HandleGoneWhileActiveRollsBack) {
    TestDatabase db;
    auto attachment = db.Attach();
    {
        // Neither Commit nor Rollback is called: leaving the block is what ends the transaction.
        Transaction transaction(*attachment);
        InsertLevel(*attachment, &transaction, 1);
    }
    EXPECT_EQ(Levels(*attachment), "");
    attachment->Close();
    // A new attachment shows that nothing reached the file either, not even when the first one
    // closed.
    EXPECT_EQ(Levels(*db.Attach()), "");
}

TEST(TransactionTest, DdlRunsInAnExplicitTransaction) {
    TestDatabase db;
    auto attachment = db.Attach();
    Transaction transaction(*attachment);
    Statement(*attachment, {"CREATE TABLE T_NEW (A INTEGER)"}).Execute(&transaction);
    // The insert below runs in a transaction of its own, which can use the table only once its
    // creation is committed.
    transaction.Commit();
    attachment->ExecuteDirectly("INSERT INTO T_NEW (A) VALUES (5)");
    EXPECT_EQ(QueryText(*attachment, "SELECT A FROM T_NEW"), "5");
}

// A script that commits would split its level's transaction: the statement is refused and the
// transaction stays the caller's.
TEST(TransactionTest, StatementsThatEndTransactionsAreRefused) {
    TestDatabase db;
    auto attachment = db.Attach();
    Transaction transaction(*attachment);
    InsertLevel(*attachment, &transaction, 1);
    for (const char* sql : {"COMMIT", "ROLLBACK", "SET TRANSACTION"})
        EXPECT_THROW(Statement(*attachment, {sql}).Execute(&transaction), std::invalid_argument) << sql;
    // The refusals must leave the transaction active, or the rollback below would have nothing to
    // undo; level 1 gone afterwards shows that COMMIT never took effect.
    ASSERT_TRUE(transaction.IsActive());
    transaction.Rollback();
    EXPECT_EQ(Levels(*attachment), "");
}

TEST(TransactionTest, ExecuteDirectlyCommitsOutsideTheExplicitTransaction) {
    TestDatabase db;
    auto attachment = db.Attach();
    Transaction transaction(*attachment);
    InsertLevel(*attachment, &transaction, 1);
    attachment->ExecuteDirectly("INSERT INTO SYUP_UPDATES (SYUP_TIPO, SYUP_PK) VALUES ('TXT', 2)");
    transaction.Rollback();
    // Levels does not filter by SYUP_TIPO, so "2" means the TXT row stayed and DB level 1 was
    // rolled back.
    EXPECT_EQ(Levels(*attachment), "2");
}

} // namespace
