/*
 * Moves blob contents between the database and a string or stream, one bounded segment at a time.
 * The writers create the blob, fill it and hand back its id only after a successful close; the
 * stream reader opens it by id and copies until no data is left. An exception on the way runs the
 * guard's destructor, which cancels the blob.
 */
#include "platform/firebird/BlobIo.h"

#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/InterfaceRef.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace platform::firebird {
namespace {

// Below the 64 KB limit of one segment.
constexpr unsigned segmentSize = 32768;

// An open blob: closed on success, cancelled on every other way out.
class OpenBlob {
public:
    explicit OpenBlob(Firebird::IBlob* blob) : m_blob(blob) {}
    // A successful cancel also releases the interface, so the reference must be forgotten; after a
    // failed one it is kept.
    ~OpenBlob() {
        if (m_blob) {
            if (CallQuietly([&](auto* status) { m_blob->cancel(status); }))
                m_blob.Forget();
        }
    }
    OpenBlob(const OpenBlob&) = delete;
    OpenBlob& operator=(const OpenBlob&) = delete;

    Firebird::IBlob* operator->() const { return m_blob.Get(); }
    void Close() {
        // When this raises, the reference stays set and the destructor still tries to cancel.
        Call([&](auto* status) { m_blob->close(status); });
        m_blob.Forget();
    }

private:
    InterfaceRef<Firebird::IBlob> m_blob;
};

OpenBlob CreateBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD& id) {
    return OpenBlob(
        Call([&](auto* status) { return attachment->createBlob(status, transaction, &id, 0, nullptr); }));
}

} // namespace

ISC_QUAD WriteBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   std::string_view bytes) {
    ISC_QUAD id{};
    OpenBlob blob = CreateBlob(attachment, transaction, id);
    // 70000 bytes go out as 32768, 32768 and 4464; an empty view gives an empty blob, not a null.
    for (size_t at = 0; at < bytes.size(); at += segmentSize) {
        std::string_view segment = bytes.substr(at, segmentSize);
        Call([&](auto* status) { blob->putSegment(status, segment.size(), segment.data()); });
    }
    blob.Close();
    return id;
}

ISC_QUAD WriteBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, std::istream& in) {
    ISC_QUAD id{};
    OpenBlob blob = CreateBlob(attachment, transaction, id);
    char buffer[segmentSize];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail bit, yet its bytes count and must
        // be written.
        unsigned length = static_cast<unsigned>(in.gcount());
        if (length > 0)
            Call([&](auto* status) { blob->putSegment(status, length, buffer); });
    }
    // Reaching the end sets the fail bit too, so only the bad bit tells a real read error.
    if (in.bad())
        throw std::runtime_error("Lettura del flusso per il blob non riuscita");
    blob.Close();
    return id;
}

void ReadBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id,
              std::ostream& out) {
    OpenBlob blob(
        Call([&](auto* status) { return attachment->openBlob(status, transaction, &id, 0, nullptr); }));
    char buffer[segmentSize];
    for (;;) {
        unsigned length = 0;
        int result =
            Call([&](auto* status) { return blob->getSegment(status, sizeof buffer, buffer, &length); });
        // A segment larger than the buffer arrives in parts over several calls, so only this
        // result ends the loop.
        if (result == Firebird::IStatus::RESULT_NO_DATA)
            break;
        out.write(buffer, length);
    }
    blob.Close();
    if (!out)
        throw std::runtime_error("Scrittura del blob sul flusso non riuscita");
}

std::string ReadBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id) {
    std::ostringstream out;
    ReadBlob(attachment, transaction, id, out);
    return std::move(out).str();
}

} // namespace platform::firebird
