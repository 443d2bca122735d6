#pragma once

#include "platform/firebird/InterfaceRef.h"
#include "platform/firebird/ParamValue.h"

#include <vector>

namespace platform::firebird {

// The message layout of a statement's last execution. A statement run row after row with values
// of the same kinds keeps one layout, so neither the client nor the server describes the
// message anew for every row; a value that does not fit (another kind, a longer text) makes a
// new one.
struct InputLayout {
    // The server's description of each position: type, subtype and character set.
    struct Described {
        unsigned type = 0;
        int subType = 0;
        unsigned charSet = 0;
    };
    std::vector<Described> described;
    struct Shape {
        unsigned type = 0;
        unsigned length = 0;
        unsigned charSet = 0;
    };
    std::vector<Shape> shapes;
    std::vector<unsigned> offsets;
    std::vector<unsigned> nullOffsets;
    unsigned length = 0;
    InterfaceRef<Firebird::IMessageMetadata> metadata;
};

// The parameters of one execution: the server's description of them retyped to the values
// given (the server converts each to the parameter's own type), and the buffer that carries
// them. Blob values are written into `transaction` here, before the statement runs.
class InputMessage {
public:
    // `values` has one entry per parameter position, each bound. `layout` is the statement's,
    // kept or replaced here; it must outlive the message.
    InputMessage(Firebird::IMessageMetadata* described, const std::vector<const ParamValue*>& values,
                 Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, InputLayout& layout);

    // Both null when the statement has no parameters.
    Firebird::IMessageMetadata* Metadata() const { return m_metadata; }
    unsigned char* Buffer() { return m_buffer.empty() ? nullptr : m_buffer.data(); }

private:
    Firebird::IMessageMetadata* m_metadata = nullptr;
    std::vector<unsigned char> m_buffer;
};

} // namespace platform::firebird
