#pragma once

#include "database/ConnectionParams.h"
#include "platform/firebird/Attachment.h"
#include "platform/firebird/ResultSet.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DatabaseConnection;

// `Q_UpdateDB`: the shared statement whose text is a list of lines, sent as one statement with
// ":" as plain text. It follows the connection from one database to the next; a result set it
// opened ends when it is closed, when its text changes or when the connection closes.
class UpdateStatement {
public:
    explicit UpdateStatement(DatabaseConnection& connection) : m_connection(connection) {}

    void SetLines(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Runs the text, inside the explicit transaction when one is active.
    void Execute();
    // Opens the text as a query; the result set stays with the statement until Close.
    platform::firebird::ResultSet& Open();
    bool IsActive() const { return m_result.has_value(); }
    void Close();

private:
    friend class DatabaseConnection;
    void Release();
    platform::firebird::Statement& Prepared();

    DatabaseConnection& m_connection;
    std::vector<std::string> m_lines;
    std::optional<platform::firebird::ResultSet> m_result;
    std::unique_ptr<platform::firebird::Statement> m_statement;
};

// `dbVelmar`: the one connection to the suite's databases, open on one database at a time. Its
// parameters persist from one open to the next. Failures raise FirebirdError (the password is
// never part of their text) or RinnovoError.
class DatabaseConnection {
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    ConnectionParams& Params() { return m_params; }
    const ConnectionParams& Params() const { return m_params; }

    // Attaches with the parameters as they stand; no effect when already open.
    void Open();
    // Work of a transaction never committed is discarded.
    void Close();
    // One more attachment to the database the parameters name, apart from the connection and
    // owned by the caller; raises as Open does.
    std::unique_ptr<platform::firebird::Attachment> AttachAgain() const;
    bool IsOpen() const { return static_cast<bool>(m_attachment); }
    // Raises RinnovoError when closed.
    platform::firebird::Attachment& Current();

    // One statement at once, outside the explicit transaction, committed on success.
    void ExecuteDirectly(const std::string& sql);
    // The explicit transaction (read committed: Firebird has nothing lower).
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return m_transaction && m_transaction->IsActive(); }
    platform::firebird::Transaction* ActiveTransaction() {
        return InTransaction() ? m_transaction.get() : nullptr;
    }

    UpdateStatement& Q_UpdateDB() { return m_updateStatement; }

private:
    ConnectionParams m_params;
    std::unique_ptr<platform::firebird::Attachment> m_attachment;
    std::unique_ptr<platform::firebird::Transaction> m_transaction;
    UpdateStatement m_updateStatement{*this};
};
