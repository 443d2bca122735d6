#include "database/ScopedTransaction.h"

#include <exception>
#include <string>

ScopedTransaction::ScopedTransaction(DatabaseConnection& connection, UpdateLog& log)
    : m_connection(connection), m_log(log) {
    m_connection.StartTransaction();
}

ScopedTransaction::~ScopedTransaction() {
    Rollback();
}

void ScopedTransaction::Commit() {
    m_connection.Commit();
}

void ScopedTransaction::Rollback() {
    if (!m_connection.InTransaction())
        return;
    try {
        m_connection.Rollback();
    } catch (const std::exception& error) {
        try {
            m_log.LogMessage("Annullamento della transazione non riuscito: " + std::string(error.what()));
        } catch (const std::exception&) {
            // A log that cannot be written has no other place to tell it; a destructor raises nothing.
        }
    }
}
