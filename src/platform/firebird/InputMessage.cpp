#include "platform/firebird/InputMessage.h"

#include "platform/firebird/BlobIo.h"
#include "platform/firebird/CharSets.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/TextCodec.h"
#include "platform/firebird/Timestamps.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace platform::firebird {
namespace {

// The longest VARCHAR a message can carry.
constexpr size_t maxVaryingLength = 32765;

// Text subtype of a blob.
constexpr int textBlob = 1;

bool IsTextType(unsigned type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

// What goes into the message for one position.
struct Slot {
    unsigned type = 0;
    bool null = false;
    std::string bytes;
    int64_t integer = 0;
    double number = 0;
    std::istream* stream = nullptr;
};

std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text goes in the parameter's own character set (anything but a text parameter reads it as
// NONE); bytes go as OCTETS, untouched.
unsigned TextCharSet(const ParamValue& value, unsigned type, unsigned charSet) {
    if (value.GetKind() != ParamValue::Kind::Text)
        return CharSetOctets;
    return IsTextType(type) ? charSet : CharSetNone;
}

Slot SlotFor(const ParamValue& value, unsigned type, int subType, unsigned charSet, size_t position) {
    Slot slot;
    slot.type = type;
    bool blob = type == SQL_BLOB;
    switch (value.GetKind()) {
    case ParamValue::Kind::Unbound:
    case ParamValue::Kind::Null:
        slot.null = true;
        break;
    case ParamValue::Kind::Text:
        if (blob)
            slot.bytes =
                subType == textBlob ? TextCodec::ForCharSet(charSet).Encode(value.Data()) : value.Data();
        else {
            slot.bytes = TextCodec::ForCharSet(TextCharSet(value, type, charSet)).Encode(value.Data());
            slot.type = SQL_VARYING;
        }
        break;
    case ParamValue::Kind::Bytes:
        slot.bytes = value.Data();
        if (!blob)
            slot.type = SQL_VARYING;
        break;
    case ParamValue::Kind::Stream:
        if (blob)
            slot.stream = value.Stream();
        else {
            slot.bytes = ReadAll(*value.Stream());
            slot.type = SQL_VARYING;
        }
        break;
    case ParamValue::Kind::Integer:
    case ParamValue::Kind::Float:
    case ParamValue::Kind::DateTime:
        if (blob)
            throw std::invalid_argument("Il parametro " + std::to_string(position + 1) +
                                        " è un blob: accetta solo testo o byte");
        slot.type = value.GetKind() == ParamValue::Kind::Integer ? SQL_INT64
                    : value.GetKind() == ParamValue::Kind::Float ? SQL_DOUBLE
                                                                 : SQL_TIMESTAMP;
        slot.integer = value.Integer();
        slot.number = value.Number();
        break;
    }
    if (slot.type == SQL_VARYING && slot.bytes.size() > maxVaryingLength)
        throw std::invalid_argument("Il valore del parametro " + std::to_string(position + 1) +
                                    " supera la lunghezza massima di un testo");
    return slot;
}

template <typename T> void WriteAt(std::vector<unsigned char>& buffer, unsigned offset, const T& value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

} // namespace

InputMessage::InputMessage(Firebird::IMessageMetadata* described,
                           const std::vector<const ParamValue*>& values, Firebird::IAttachment* attachment,
                           Firebird::ITransaction* transaction) {
    if (!described || values.empty())
        return;

    std::vector<Slot> slots;
    Call([&](auto* status) {
        InterfaceRef<Firebird::IMetadataBuilder> builder(described->getBuilder(status));
        for (size_t i = 0; i < values.size(); ++i) {
            unsigned index = static_cast<unsigned>(i);
            unsigned type = described->getType(status, index) & ~1u;
            int subType = described->getSubType(status, index);
            unsigned charSet = described->getCharSet(status, index) & 0xFF;
            Slot slot = SlotFor(*values[i], type, subType, charSet, i);
            // Every value is retyped, so a number also loses the scale of a NUMERIC parameter.
            if (!slot.null && slot.type != SQL_BLOB) {
                builder->setType(status, index, slot.type);
                builder->setScale(status, index, 0);
                builder->setSubType(status, index, 0);
                if (slot.type == SQL_VARYING) {
                    builder->setLength(status, index,
                                       static_cast<unsigned>(std::max<size_t>(slot.bytes.size(), 1)));
                    builder->setCharSet(status, index, TextCharSet(*values[i], type, charSet));
                } else {
                    builder->setLength(status, index, 8);
                }
            }
            slots.push_back(std::move(slot));
        }
        m_metadata.Reset(builder->getMetadata(status));
        m_buffer.assign(m_metadata->getMessageLength(status), 0);

        for (size_t i = 0; i < slots.size(); ++i) {
            unsigned index = static_cast<unsigned>(i);
            const Slot& slot = slots[i];
            unsigned offset = m_metadata->getOffset(status, index);
            WriteAt<short>(m_buffer, m_metadata->getNullOffset(status, index), slot.null ? -1 : 0);
            if (slot.null)
                continue;
            switch (slot.type) {
            case SQL_VARYING:
                WriteAt<uint16_t>(m_buffer, offset, static_cast<uint16_t>(slot.bytes.size()));
                std::memcpy(m_buffer.data() + offset + sizeof(uint16_t), slot.bytes.data(),
                            slot.bytes.size());
                break;
            case SQL_INT64:
                WriteAt<int64_t>(m_buffer, offset, slot.integer);
                break;
            case SQL_DOUBLE:
                WriteAt<double>(m_buffer, offset, slot.number);
                break;
            case SQL_TIMESTAMP:
                WriteAt<ISC_TIMESTAMP>(m_buffer, offset, TimestampFromDays(slot.number));
                break;
            case SQL_BLOB:
                WriteAt<ISC_QUAD>(m_buffer, offset,
                                  slot.stream ? WriteBlob(attachment, transaction, *slot.stream)
                                              : WriteBlob(attachment, transaction, slot.bytes));
                break;
            }
        }
    });
}

} // namespace platform::firebird
