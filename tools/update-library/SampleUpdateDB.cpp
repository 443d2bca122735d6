// The sample update library of the sandbox release and of the tests. It adds a column to the
// company table through the transaction Rinnovo hands over, so the column appears only when the
// level commits. Run a second time on the same database it fails, and the server's reason is
// its message.
#include "rinnovo/UpdateDB.h"

#include <firebird/Interface.h>

#include <cstring>

namespace {

constexpr const char* kStatement = "ALTER TABLE ADIT_ANAGRAFE_DITTA ADD ADIT_NOTA_AGGIORNAMENTO VARCHAR(100)";

void CopyMessage(const char* text, char* message, int capacity) {
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(capacity))
        length = static_cast<size_t>(capacity);
    std::memcpy(message, text, length);
    message[length] = '\0';
}

} // namespace

extern "C" int UpdateDB(void* master, void* attachment, void* transaction, int sqlDialect, char* message,
                        int messageCapacity) {
    auto* client = static_cast<Firebird::IMaster*>(master);
    Firebird::IStatus* status = client->getStatus();
    Firebird::CheckStatusWrapper checked(status);
    static_cast<Firebird::IAttachment*>(attachment)
        ->execute(&checked, static_cast<Firebird::ITransaction*>(transaction),
                  static_cast<unsigned>(std::strlen(kStatement)), kStatement,
                  static_cast<unsigned>(sqlDialect), nullptr, nullptr, nullptr, nullptr);
    const bool succeeded = (checked.getState() & Firebird::IStatus::STATE_ERRORS) == 0;
    if (!succeeded) {
        char text[1024];
        client->getUtilInterface()->formatStatus(text, sizeof text, &checked);
        CopyMessage(text, message, messageCapacity);
    }
    status->dispose();
    return succeeded ? 1 : 0;
}
