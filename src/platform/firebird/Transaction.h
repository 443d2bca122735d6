#pragma once

#include "platform/firebird/InterfaceRef.h"

namespace platform::firebird {

class Attachment;

// An explicit transaction: read committed, reading the latest committed version of a record,
// waiting for locks held by other transactions. It rolls back when it goes while still active.
class Transaction {
public:
    explicit Transaction(Attachment& attachment);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();
    void Rollback();
    bool IsActive() const { return static_cast<bool>(m_transaction); }

    Attachment& Owner() const;
    // The transaction itself, for update libraries; raises when it has ended.
    Firebird::ITransaction* Raw() const;

private:
    friend class Attachment;
    // Called by a closing attachment.
    void Abandon() noexcept;
    void Orphan() noexcept { m_attachment = nullptr; }

    Attachment* m_attachment;
    InterfaceRef<Firebird::ITransaction> m_transaction;
};

} // namespace platform::firebird
