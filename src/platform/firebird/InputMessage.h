#pragma once

#include "platform/firebird/InterfaceRef.h"
#include "platform/firebird/ParamValue.h"

#include <vector>

namespace platform::firebird {

// The parameters of one execution: the server's description of them retyped to the values
// given (the server converts each to the parameter's own type), and the buffer that carries
// them. Blob values are written into `transaction` here, before the statement runs.
class InputMessage {
public:
    // `values` has one entry per parameter position, each bound.
    InputMessage(Firebird::IMessageMetadata* described, const std::vector<const ParamValue*>& values,
                 Firebird::IAttachment* attachment, Firebird::ITransaction* transaction);

    // Both null when the statement has no parameters.
    Firebird::IMessageMetadata* Metadata() const { return m_metadata.Get(); }
    unsigned char* Buffer() { return m_buffer.empty() ? nullptr : m_buffer.data(); }

private:
    InterfaceRef<Firebird::IMessageMetadata> m_metadata;
    std::vector<unsigned char> m_buffer;
};

} // namespace platform::firebird
