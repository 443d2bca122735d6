/*
 * Turns the values given for a statement's parameters into the message buffer the server reads.
 * The constructor makes each value a Slot, with its encoded bytes or number and the type it
 * travels as, then asks Fits whether the previous execution's layout can carry them all; if not,
 * Rebuild makes new metadata. The slots are then written at the layout's offsets, with blobs sent
 * to the server on the way so that the message holds their ids. The layout belongs to the caller
 * and carries shapes from one execution to the next.
 */
#include "platform/firebird/InputMessage.h"

#include "platform/firebird/BlobIo.h"
#include "platform/firebird/CharSets.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/TextCodec.h"
#include "platform/firebird/Timestamps.h"

#include <algorithm>
#include <climits>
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
    unsigned charSet = 0; // of a text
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

// The parameter's own integer type when the value fits it, so the server has nothing to convert.
unsigned IntegerType(unsigned described, int64_t value) {
    if (described == SQL_LONG && value >= INT32_MIN && value <= INT32_MAX)
        return SQL_LONG;
    // 40000 for a SMALLINT parameter fails this test and goes as BIGINT, leaving the server to
    // accept or refuse it. An integer for a parameter of another type, such as text, goes as
    // BIGINT too.
    if (described == SQL_SHORT && value >= INT16_MIN && value <= INT16_MAX)
        return SQL_SHORT;
    return SQL_INT64;
}

Slot SlotFor(const ParamValue& value, unsigned type, int subType, unsigned charSet, size_t position) {
    Slot slot;
    slot.type = type;
    bool blob = type == SQL_BLOB;
    switch (value.GetKind()) {
    case ParamValue::Kind::Unbound:
    case ParamValue::Kind::Null:
        // An unbound value is sent as null too, under the parameter's described type.
        slot.null = true;
        break;
    case ParamValue::Kind::Text:
        if (blob)
            slot.bytes =
                subType == textBlob ? TextCodec::ForCharSet(charSet).Encode(value.Data()) : value.Data();
        else {
            // Text for an INTEGER or DATE parameter also goes as VARCHAR, and the server converts
            // it.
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
            // A message field needs its length up front, so outside a blob the stream is read
            // whole into memory.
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
        slot.type = value.GetKind() == ParamValue::Kind::Integer ? IntegerType(type, value.Integer())
                    : value.GetKind() == ParamValue::Kind::Float ? SQL_DOUBLE
                                                                 : SQL_TIMESTAMP;
        slot.integer = value.Integer();
        slot.number = value.Number();
        break;
    }
    // The limit counts encoded bytes, not characters, and keeps the size within the two-byte
    // length written before the text.
    if (slot.type == SQL_VARYING && slot.bytes.size() > maxVaryingLength)
        throw std::invalid_argument("Il valore del parametro " + std::to_string(position + 1) +
                                    " supera la lunghezza massima di un testo");
    return slot;
}

// T is spelled out at each call because it fixes how many bytes are written, whatever the type of
// the expression passed.
template <typename T> void WriteAt(std::vector<unsigned char>& buffer, unsigned offset, const T& value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

// A null fits any shape; a value fits the same type (a text also a longer text of its set).
bool Fits(const InputLayout& layout, const std::vector<Slot>& slots) {
    if (!layout.metadata || layout.shapes.size() != slots.size())
        return false;
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        const InputLayout::Shape& shape = layout.shapes[i];
        if (slot.null)
            continue;
        // With a shape of 20 bytes, a text of 12 fits and one of 25 in the same set forces a
        // rebuild.
        if (shape.type != slot.type ||
            (slot.type == SQL_VARYING && (shape.charSet != slot.charSet || shape.length < slot.bytes.size())))
            return false;
    }
    return true;
}

// Retypes the server's description to the values; a null keeps the shape the position had
// before, so that rows with and without a value share one layout.
void Rebuild(InputLayout& layout, Firebird::IMessageMetadata* described, const std::vector<Slot>& slots,
             Firebird::ThrowStatusWrapper* status) {
    // The new shapes are gathered aside because null positions still read the old ones below.
    std::vector<InputLayout::Shape> shapes(slots.size());
    InterfaceRef<Firebird::IMetadataBuilder> builder(described->getBuilder(status));
    for (size_t i = 0; i < slots.size(); ++i) {
        unsigned index = static_cast<unsigned>(i);
        const Slot& slot = slots[i];
        InputLayout::Shape& shape = shapes[i];
        shape.type = layout.described[i].type;
        shape.length = described->getLength(status, index);
        shape.charSet = layout.described[i].charSet;
        bool retyped = false;
        if (slot.null) {
            // The builder starts from the server's description each time, so an earlier shape must
            // be applied again; on the first build there is none and the description stands.
            retyped = layout.shapes.size() == slots.size();
            if (retyped)
                shape = layout.shapes[i];
        } else if (slot.type != SQL_BLOB) {
            retyped = true;
            // A text takes the room the parameter offers, so that the next row's text fits too.
            unsigned offered = IsTextType(shape.type) ? shape.length : 0;
            shape.type = slot.type;
            shape.charSet = slot.charSet;
            // A 5-byte text for a VARCHAR of 20 bytes gets 20; for an INTEGER parameter no room is
            // offered and it gets 5; an empty text gets 1, so the length is never zero.
            shape.length = slot.type == SQL_VARYING
                               ? std::max<unsigned>({static_cast<unsigned>(slot.bytes.size()), offered, 1})
                           : slot.type == SQL_LONG  ? 4
                           : slot.type == SQL_SHORT ? 2
                                                    : 8;
        }
        if (!retyped || shape.type == SQL_BLOB)
            continue;
        // Every value is retyped, so a number also loses the scale of a NUMERIC parameter.
        builder->setType(status, index, shape.type);
        // With a NUMERIC scale of -2 left in place, the integer 5 would be read as 0.05.
        builder->setScale(status, index, 0);
        builder->setSubType(status, index, 0);
        builder->setLength(status, index, shape.length);
        if (shape.type == SQL_VARYING)
            builder->setCharSet(status, index, shape.charSet);
    }
    layout.metadata.Reset(builder->getMetadata(status));
    layout.shapes = std::move(shapes);
    layout.offsets.clear();
    layout.nullOffsets.clear();
    // Offsets depend on the types and lengths just set, so they come from the finished metadata
    // and not from the server's description.
    for (size_t i = 0; i < slots.size(); ++i) {
        layout.offsets.push_back(layout.metadata->getOffset(status, static_cast<unsigned>(i)));
        layout.nullOffsets.push_back(layout.metadata->getNullOffset(status, static_cast<unsigned>(i)));
    }
    layout.length = layout.metadata->getMessageLength(status);
}

} // namespace

InputMessage::InputMessage(Firebird::IMessageMetadata* described,
                           const std::vector<const ParamValue*>& values, Firebird::IAttachment* attachment,
                           Firebird::ITransaction* transaction, InputLayout& layout) {
    if (!described || values.empty())
        return;

    // The client library is called only to describe the parameters once and to lay out a message
    // that does not fit: a row whose values keep their shapes costs no call of its own.
    if (layout.described.size() != values.size())
        Call([&](auto* status) {
            // The low bit of a type says whether it is nullable and is dropped, so that types
            // compare equal to the SQL_ constants; of the character set the low byte is kept.
            // Clearing first keeps a retry from adding to an incomplete list.
            layout.described.clear();
            for (unsigned index = 0; index < values.size(); ++index)
                layout.described.push_back({described->getType(status, index) & ~1u,
                                            described->getSubType(status, index),
                                            described->getCharSet(status, index) & 0xFF});
        });
    std::vector<Slot> slots;
    slots.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const InputLayout::Described& position = layout.described[i];
        Slot slot = SlotFor(*values[i], position.type, position.subType, position.charSet, i);
        // Must agree with the set SlotFor encoded the text in, or the server would misread the
        // bytes.
        if (slot.type == SQL_VARYING)
            slot.charSet = TextCharSet(*values[i], position.type, position.charSet);
        slots.push_back(std::move(slot));
    }
    if (!Fits(layout, slots))
        Call([&](auto* status) { Rebuild(layout, described, slots, status); });
    // Borrowed: the layout holds the reference, and a later rebuild replaces the metadata this
    // points to.
    m_metadata = layout.metadata.Get();
    m_buffer.assign(layout.length, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        unsigned offset = layout.offsets[i];
        // The null indicator is a 16-bit field of its own: -1 for null, 0 for a value.
        WriteAt<short>(m_buffer, layout.nullOffsets[i], slot.null ? -1 : 0);
        if (slot.null)
            continue;
        switch (slot.type) {
        case SQL_VARYING:
            // A VARCHAR field is a two-byte length followed by the text: "ab" is stored as 2, then
            // its two bytes.
            WriteAt<uint16_t>(m_buffer, offset, static_cast<uint16_t>(slot.bytes.size()));
            std::memcpy(m_buffer.data() + offset + sizeof(uint16_t), slot.bytes.data(), slot.bytes.size());
            break;
        case SQL_SHORT:
            // IntegerType has checked the range, so the narrowing here and in the next case loses
            // nothing.
            WriteAt<int16_t>(m_buffer, offset, static_cast<int16_t>(slot.integer));
            break;
        case SQL_LONG:
            WriteAt<int32_t>(m_buffer, offset, static_cast<int32_t>(slot.integer));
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
            // The contents go to the server now and the message carries just the blob's id. The
            // blob belongs to this transaction, so the statement must run in the same one.
            WriteAt<ISC_QUAD>(m_buffer, offset,
                              slot.stream ? WriteBlob(attachment, transaction, *slot.stream)
                                          : WriteBlob(attachment, transaction, slot.bytes));
            break;
        }
    }
}

} // namespace platform::firebird
