#include "platform/firebird/ClientLibrary.h"

namespace platform::firebird {

// The master interface belongs to the client library, which keeps it for the life of the process.
Firebird::IMaster* Master() {
    return Firebird::fb_get_master_interface();
}

Firebird::IUtil* Util() {
    return Master()->getUtilInterface();
}

} // namespace platform::firebird
