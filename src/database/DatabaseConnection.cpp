/*
 * Keeps one database attachment with at most one transaction on it and one update statement that
 * is prepared on first use. The usual path is Open, StartTransaction, SetLines, then Execute or
 * Open on the statement, and finally Commit or Rollback. What depends on something else is
 * released first: the cursor, then the statement, the transaction and the attachment. Misuse such
 * as a second StartTransaction, or a Commit with none active, throws a RinnovoError.
 */
#include "database/DatabaseConnection.h"

#include "common/Numbers.h"
#include "common/RinnovoError.h"

void UpdateStatement::SetLines(std::vector<std::string> lines) {
    // The prepared statement belongs to the old text; dropping it makes Prepared build a new one
    // from the new lines.
    Release();
    m_lines = std::move(lines);
}

void UpdateStatement::Execute() {
    m_result.reset();
    Prepared().Execute(m_connection.ActiveTransaction());
}

// The reference points into m_result, so it is valid only until the next Execute, Open, Close,
// Release or SetLines.
platform::firebird::ResultSet& UpdateStatement::Open() {
    m_result.reset();
    m_result.emplace(Prepared().Open(m_connection.ActiveTransaction()));
    return *m_result;
}

void UpdateStatement::Close() {
    if (m_result) {
        // The cursor goes even when its close fails: the statement must be free for the next text.
        std::optional<platform::firebird::ResultSet> result = std::move(m_result);
        // A moved-from optional still counts as holding a value, so without this reset a later
        // Close would close the cursor again.
        m_result.reset();
        result->Close();
    }
}

void UpdateStatement::Release() {
    m_result.reset();
    m_statement.reset();
}

// Prepares once and reuses the statement for repeated runs of the same text. The attachment is
// asked for first, so a closed connection throws before anything else happens.
platform::firebird::Statement& UpdateStatement::Prepared() {
    platform::firebird::Attachment& attachment = m_connection.Current();
    if (!m_statement)
        m_statement = std::make_unique<platform::firebird::Statement>(attachment, m_lines);
    return *m_statement;
}

DatabaseConnection::DatabaseConnection() = default;

// An exception leaving a destructor would terminate the program, so a failed close ends here.
DatabaseConnection::~DatabaseConnection() {
    try {
        Close();
    } catch (...) {
        // Leaving anyway: the handles release what is left.
    }
}

// Does nothing on an open connection: parameters changed meanwhile take effect only after a Close.
void DatabaseConnection::Open() {
    if (!IsOpen())
        m_attachment = AttachAgain();
}

// Builds a separate attachment from the current parameters and leaves m_attachment alone; the
// caller owns the result. The dialect is kept as text, so one that doesn't read as a number throws
// before any attempt to connect.
std::unique_ptr<platform::firebird::Attachment> DatabaseConnection::AttachAgain() const {
    int32_t dialect = 0;
    if (!ReadInt32(m_params.sqlDialect, dialect))
        throw RinnovoError("Dialetto SQL non valido: \"" + m_params.sqlDialect + "\"");
    platform::firebird::ConnectParams params;
    params.database = m_params.database;
    params.user = m_params.userName;
    params.password = m_params.password;
    params.sqlDialect = dialect;
    params.charSet = m_params.serverCharSet;
    params.localServer = m_params.localServer;
    return platform::firebird::Attachment::Attach(params);
}

// The statement and the transaction live on the attachment, so both go before it.
void DatabaseConnection::Close() {
    m_updateStatement.Release();
    m_transaction.reset();
    if (m_attachment) {
        // Moved out first, so that m_attachment is already empty if the close throws and Current
        // then reports a closed connection.
        std::unique_ptr<platform::firebird::Attachment> attachment = std::move(m_attachment);
        attachment->Close();
    }
}

platform::firebird::Attachment& DatabaseConnection::Current() {
    if (!m_attachment)
        throw RinnovoError("Connessione al database non aperta");
    return *m_attachment;
}

void DatabaseConnection::ExecuteDirectly(const std::string& sql) {
    Current().ExecuteDirectly(sql);
}

void DatabaseConnection::StartTransaction() {
    if (InTransaction())
        throw RinnovoError("Transazione già attiva");
    m_transaction = std::make_unique<platform::firebird::Transaction>(Current());
}

void DatabaseConnection::Commit() {
    if (!InTransaction())
        throw RinnovoError("Nessuna transazione attiva");
    // Closes the cursor while its transaction still exists; the prepared statement is kept and can
    // run in the next transaction.
    m_updateStatement.Close();
    // If this throws, the reset below is skipped and m_transaction is still held.
    m_transaction->Commit();
    m_transaction.reset();
}

void DatabaseConnection::Rollback() {
    if (!InTransaction())
        throw RinnovoError("Nessuna transazione attiva");
    // As in Commit, the cursor goes first; if its close throws, the rollback isn't reached and the
    // transaction stays held.
    m_updateStatement.Close();
    m_transaction->Rollback();
    m_transaction.reset();
}
