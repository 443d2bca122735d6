/*
 * Holds one parameter value at a time: each setter calls Assign to wipe the previous one, then
 * stores its own.
 */
#include "platform/firebird/ParamValue.h"

namespace platform::firebird {

void ParamValue::Assign(Kind kind) {
    m_kind = kind;
    m_data.clear();
    m_integer = 0;
    m_number = 0;
    m_stream = nullptr;
}

// Taken by value, so a text that came from this object's own Data() survives the wipe.
void ParamValue::SetText(std::string text) {
    Assign(Kind::Text);
    m_data = std::move(text);
}

void ParamValue::SetInteger(int64_t value) {
    Assign(Kind::Integer);
    m_integer = value;
}

void ParamValue::SetFloat(double value) {
    Assign(Kind::Float);
    m_number = value;
}

void ParamValue::SetDateTime(double days) {
    Assign(Kind::DateTime);
    m_number = days;
}

void ParamValue::SetBytes(std::string bytes) {
    Assign(Kind::Bytes);
    m_data = std::move(bytes);
}

void ParamValue::SetStream(std::istream& in) {
    Assign(Kind::Stream);
    m_stream = &in;
}

} // namespace platform::firebird
