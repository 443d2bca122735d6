#pragma once

#include "common/UpdateLog.h"
#include "database/DatabaseConnection.h"

// The connection's explicit transaction for one block: started when made, rolled back when the
// block is left without Commit, on every way out. A rollback that fails is logged and goes no
// further: it runs on a way out, where the failure that led there matters more, and the server
// discards what was never committed when the attachment ends at the latest.
class ScopedTransaction {
public:
    // Raises as StartTransaction does: a closed connection, a transaction already active.
    ScopedTransaction(DatabaseConnection& connection, UpdateLog& log);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Raises the server's refusal; what was done then goes as on any way out.
    void Commit();
    // Undoes the work now, on a failure path before the failure is reported; no effect once the
    // transaction ended (committed, rolled back, or gone with the connection).
    void Rollback();

private:
    DatabaseConnection& m_connection;
    UpdateLog& m_log;
};
