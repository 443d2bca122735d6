/*
 * Starts, ends and cleans up one Firebird transaction on an attachment. The handle is held just
 * while the transaction is active: a successful Commit or Rollback empties it, and Raw raises from
 * then on. The attachment keeps a pointer to the object, so construction registers it and
 * destruction takes it off again.
 */
#include "platform/firebird/Transaction.h"

#include "platform/firebird/Attachment.h"
#include "platform/firebird/ClientLibrary.h"

#include <stdexcept>

namespace platform::firebird {
namespace {

const unsigned char readCommitted[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                       isc_tpb_rec_version, isc_tpb_wait};

} // namespace

Transaction::Transaction(Attachment& attachment) : m_attachment(&attachment) {
    Firebird::IAttachment* raw = attachment.Raw();
    m_transaction.Reset(Call(
        [&](auto* status) { return raw->startTransaction(status, sizeof readCommitted, readCommitted); }));
    // Registered last: if the start throws, the destructor does not run and nothing would remove
    // the pointer.
    attachment.Register(this);
}

Transaction::~Transaction() {
    Abandon();
    if (m_attachment)
        m_attachment->Unregister(this);
}

void Transaction::Commit() {
    Firebird::ITransaction* raw = Raw();
    Call([&](auto* status) { raw->commit(status); });
    // A successful commit releases the interface itself, so the reference is forgotten, not
    // released twice. If Call throws, the handle stays and a rollback is still possible.
    m_transaction.Forget();
}

void Transaction::Rollback() {
    Firebird::ITransaction* raw = Raw();
    Call([&](auto* status) { raw->rollback(status); });
    m_transaction.Forget();
}

void Transaction::Abandon() noexcept {
    if (!m_transaction)
        return;
    if (CallQuietly([&](auto* status) { m_transaction->rollback(status); }))
        m_transaction.Forget();
    else
        m_transaction.Reset();
}

Attachment& Transaction::Owner() const {
    if (!m_attachment)
        throw std::logic_error("La transazione appartiene a una connessione chiusa");
    return *m_attachment;
}

Firebird::ITransaction* Transaction::Raw() const {
    if (!m_transaction)
        throw std::logic_error("La transazione è già terminata");
    return m_transaction.Get();
}

} // namespace platform::firebird
