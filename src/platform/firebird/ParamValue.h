#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace platform::firebird {

// The value given to one statement parameter. The server converts it to the parameter's own
// type: text "12" fits an integer parameter, an integer fits a text one.
class ParamValue {
public:
    enum class Kind { Unbound, Null, Text, Integer, Float, DateTime, Bytes, Stream };

    void SetNull() { Assign(Kind::Null); }
    // UTF-8; converted to the character set of the parameter (a text blob too).
    void SetText(std::string text);
    void SetInteger(int64_t value);
    void SetFloat(double value);
    // Days since 30 December 1899.
    void SetDateTime(double days);
    // Raw bytes: a binary blob, or text in no character set.
    void SetBytes(std::string bytes);
    // A blob read from `in` in pieces when the statement runs; `in` must live until then.
    void SetStream(std::istream& in);
    // Back to "no value given".
    void Clear() { Assign(Kind::Unbound); }

    Kind GetKind() const { return m_kind; }
    bool IsBound() const { return m_kind != Kind::Unbound; }
    bool IsNull() const { return m_kind == Kind::Null; }
    // Text and Bytes.
    const std::string& Data() const { return m_data; }
    int64_t Integer() const { return m_integer; }
    // Float and DateTime.
    double Number() const { return m_number; }
    std::istream* Stream() const { return m_stream; }

private:
    void Assign(Kind kind);

    Kind m_kind = Kind::Unbound;
    std::string m_data;
    int64_t m_integer = 0;
    double m_number = 0;
    std::istream* m_stream = nullptr;
};

} // namespace platform::firebird
