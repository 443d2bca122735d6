#pragma once

#include "platform/firebird/ConnectParams.h"
#include "platform/firebird/FirebirdError.h"
#include "platform/firebird/InterfaceRef.h"
#include "platform/firebird/TextCodec.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::firebird {

class Transaction;

struct OdsVersion {
    int major = 0;
    int minor = 0;
};

// One attachment to a database, detached when it goes. Closing it rolls back whatever its
// transactions never committed. Transactions, statements and result sets made on it must not
// be used after it is closed. Every failure raises FirebirdError; the password is never part of
// its text and is not kept.
class Attachment {
public:
    // A plain path with a local server goes to that server first (see ConnectParams).
    static std::unique_ptr<Attachment> Attach(const ConnectParams& params);
    // Makes the database file (or asks the server named in the connection string to) and
    // attaches to it.
    static std::unique_ptr<Attachment> Create(const ConnectParams& params, const DatabaseOptions& options);

    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    void Close();
    bool IsOpen() const { return static_cast<bool>(m_attachment); }

    // The connection string attached to: for a plain path this computer's server served, the
    // server's form of it.
    const std::string& Database() const { return m_database; }
    int Dialect() const { return m_dialect; }
    const std::string& CharSet() const { return m_charSet; }
    // The connection character set's codec: statement texts are sent through it.
    const TextCodec& Codec() const { return m_codec; }

    // The on-disk structure version of the database, as the server reports it.
    OdsVersion Ods() const;
    // RDB$DATABASE's character set name without its padding; empty when the database has none.
    std::string DefaultCharSet();
    // Runs one statement at once in a transaction of its own, committed on success.
    void ExecuteDirectly(const std::string& sql);

    // The attachment itself, for update libraries that run their statements on it; raises when closed.
    Firebird::IAttachment* Raw() const;

private:
    friend class Transaction;

    Attachment(Firebird::IAttachment* attachment, const ConnectParams& params, TextCodec codec);
    static std::unique_ptr<Attachment> AttachTo(const ConnectParams& params);
    void Register(Transaction* transaction);
    void Unregister(Transaction* transaction);

    InterfaceRef<Firebird::IAttachment> m_attachment;
    std::string m_database;
    int m_dialect;
    std::string m_charSet;
    TextCodec m_codec;
    std::vector<Transaction*> m_transactions;
};

} // namespace platform::firebird
