#include "platform/firebird/Attachment.h"

#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Transaction.h"

#include <algorithm>
#include <locale.h>
#include <stdexcept>

namespace platform::firebird {
namespace {

// As the connection strings of the suite read: a colon at position 2 is a drive letter, not a server.
bool IsPlainPath(const std::string& database) {
    size_t colon = database.find(':');
    return colon == std::string::npos || colon == 1;
}

// The client converts a file name between UTF-8 and the code set of the character type, and
// keeps the code set it met at the process's first attach for good (measured: a console in the
// "C" locale then refuses "/dati/Società/ditta.fdb" with "Cannot transliterate character between
// character sets"). Every attach runs with a UTF-8 character type on this thread, so the first
// one fixes UTF-8 and the path's bytes reach the engine unchanged, whatever the locale.
class Utf8CharacterType {
public:
    Utf8CharacterType() {
        locale_t current = duplocale(LC_GLOBAL_LOCALE);
        if (current == static_cast<locale_t>(0))
            return;
        m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
        if (m_locale == static_cast<locale_t>(0)) {
            freelocale(current);
            return;
        }
        m_previous = uselocale(m_locale);
    }
    ~Utf8CharacterType() {
        if (m_locale == static_cast<locale_t>(0))
            return;
        uselocale(m_previous);
        freelocale(m_locale);
    }
    Utf8CharacterType(const Utf8CharacterType&) = delete;
    Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(0);
    locale_t m_previous = static_cast<locale_t>(0);
};

InterfaceRef<Firebird::IXpbBuilder> ConnectionBlock(const ConnectParams& params) {
    return Call([&](auto* status) {
        InterfaceRef<Firebird::IXpbBuilder> dpb(
            Util()->getXpbBuilder(status, Firebird::IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(status, isc_dpb_user_name, params.user.c_str());
        dpb->insertString(status, isc_dpb_password, params.password.c_str());
        dpb->insertInt(status, isc_dpb_sql_dialect, params.sqlDialect);
        // The program's strings, the path among them, are UTF-8.
        dpb->insertTag(status, isc_dpb_utf8_filename);
        if (!params.charSet.empty())
            dpb->insertString(status, isc_dpb_lc_ctype, params.charSet.c_str());
        // Otherwise a file the embedded engine cannot open would be handed to a server on this
        // machine by the loopback provider.
        if (IsPlainPath(params.database))
            dpb->insertString(status, isc_dpb_config, "Providers = Engine12");
        return dpb;
    });
}

} // namespace

Attachment::Attachment(Firebird::IAttachment* attachment, const ConnectParams& params, TextCodec codec)
    : m_attachment(attachment), m_database(params.database), m_dialect(params.sqlDialect),
      m_charSet(params.charSet), m_codec(codec) {}

std::unique_ptr<Attachment> Attachment::Attach(const ConnectParams& params) {
    // This computer's server first: a file it holds open cannot be opened by the embedded engine
    // ("Database already opened with engine instance, incompatible with current"), and one the
    // embedded engine holds is closed to the server's clients until it lets go. When no server
    // answers (a network error, at once on loopback) or it cannot open or lock the file (an I/O
    // error: not one it serves), the embedded engine opens it; any other answer of the server,
    // a refused login above all, stands.
    if (IsPlainPath(params.database) && !params.localServer.empty()) {
        ConnectParams served = params;
        served.database = params.localServer + ":" + params.database;
        try {
            return AttachTo(served);
        } catch (const FirebirdError& error) {
            if (!error.Has(isc_network_error) && !error.Has(isc_io_error))
                throw;
        }
    }
    return AttachTo(params);
}

std::unique_ptr<Attachment> Attachment::AttachTo(const ConnectParams& params) {
    TextCodec codec = TextCodec::ForConnection(params.charSet);
    InterfaceRef<Firebird::IXpbBuilder> dpb = ConnectionBlock(params);
    InterfaceRef<Firebird::IProvider> provider(Master()->getDispatcher());
    Utf8CharacterType utf8;
    Firebird::IAttachment* attachment = Call(
        [&](auto* status) {
            return provider->attachDatabase(status, params.database.c_str(), dpb->getBufferLength(status),
                                            dpb->getBuffer(status));
        },
        params.password);
    return std::unique_ptr<Attachment>(new Attachment(attachment, params, codec));
}

std::unique_ptr<Attachment> Attachment::Create(const ConnectParams& params, const DatabaseOptions& options) {
    TextCodec codec = TextCodec::ForConnection(params.charSet);
    InterfaceRef<Firebird::IXpbBuilder> dpb = ConnectionBlock(params);
    Call([&](auto* status) {
        if (!options.defaultCharSet.empty())
            dpb->insertString(status, isc_dpb_set_db_charset, options.defaultCharSet.c_str());
        if (options.pageSize > 0)
            dpb->insertInt(status, isc_dpb_page_size, options.pageSize);
        dpb->insertInt(status, isc_dpb_force_write, options.forcedWrites ? 1 : 0);
    });
    InterfaceRef<Firebird::IProvider> provider(Master()->getDispatcher());
    Utf8CharacterType utf8;
    Firebird::IAttachment* attachment = Call(
        [&](auto* status) {
            return provider->createDatabase(status, params.database.c_str(), dpb->getBufferLength(status),
                                            dpb->getBuffer(status));
        },
        params.password);
    return std::unique_ptr<Attachment>(new Attachment(attachment, params, codec));
}

Attachment::~Attachment() {
    for (Transaction* transaction : m_transactions) {
        transaction->Abandon();
        transaction->Orphan();
    }
    m_transactions.clear();
    if (m_attachment && CallQuietly([&](auto* status) { m_attachment->detach(status); }))
        m_attachment.Forget();
}

void Attachment::Close() {
    if (!m_attachment)
        return;
    for (Transaction* transaction : m_transactions)
        transaction->Abandon();
    Call([&](auto* status) { m_attachment->detach(status); });
    m_attachment.Forget();
}

Firebird::IAttachment* Attachment::Raw() const {
    if (!m_attachment)
        throw std::logic_error("La connessione al database è chiusa");
    return m_attachment.Get();
}

void Attachment::Register(Transaction* transaction) {
    m_transactions.push_back(transaction);
}

void Attachment::Unregister(Transaction* transaction) {
    m_transactions.erase(std::remove(m_transactions.begin(), m_transactions.end(), transaction),
                         m_transactions.end());
}

OdsVersion Attachment::Ods() const {
    const unsigned char items[] = {isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};
    unsigned char buffer[64] = {};
    Firebird::IAttachment* attachment = Raw();
    Call([&](auto* status) { attachment->getInfo(status, sizeof items, items, sizeof buffer, buffer); });
    OdsVersion ods;
    // Each answer is its item, a two-byte length and that many bytes of little-endian value.
    for (const unsigned char* p = buffer; p + 3 <= buffer + sizeof buffer && *p != isc_info_end;) {
        unsigned char item = p[0];
        short length = static_cast<short>(isc_portable_integer(p + 1, 2));
        int value = static_cast<int>(isc_portable_integer(p + 3, length));
        if (item == isc_info_ods_version)
            ods.major = value;
        else if (item == isc_info_ods_minor_version)
            ods.minor = value;
        p += 3 + length;
    }
    return ods;
}

std::string Attachment::DefaultCharSet() {
    Statement statement(*this, {"SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE"});
    ResultSet result = statement.Open();
    std::string name = result.Fields(0).AsText();
    size_t end = name.find_last_not_of(' ');
    size_t start = name.find_first_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(start, end - start + 1);
}

void Attachment::ExecuteDirectly(const std::string& sql) {
    Statement statement(*this, {sql});
    statement.Execute();
}

} // namespace platform::firebird
