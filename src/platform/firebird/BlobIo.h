#pragma once

#include <firebird/Interface.h>

#include <iosfwd>
#include <string>
#include <string_view>

// Blobs moved in segments, so a value of any size never needs more than one segment of memory
// on the way in from a stream or out to one.
namespace platform::firebird {

// A new blob in `transaction`, filled from bytes or from a stream read to its end; its id goes
// into the parameter that stores it.
ISC_QUAD WriteBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   std::string_view bytes);
ISC_QUAD WriteBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, std::istream& in);

void ReadBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id,
              std::ostream& out);
std::string ReadBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id);

} // namespace platform::firebird
