/*
 * Parses signed decimal text by hand into 32-bit integers; ConvertToInt32 relies on ReadInt32 and
 * turns its false into an exception.
 */
#include "common/Numbers.h"

#include "common/RinnovoError.h"

#include <climits>

std::string IntegerConversionError(std::string_view text) {
    return "\"" + std::string(text) + "\" non è un numero intero valido";
}

bool ReadInt32(std::string_view text, int32_t& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Ten digits are enough for 2147483647 and keep the int64_t sum far from overflow. Leading
    // zeros count too, so "00000000001" is refused.
    if (digits.empty() || digits.size() > 10)
        return false;
    int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
    }
    // The sign goes on before the range test, so "-2147483648" passes while "2147483648" fails.
    int64_t result = negative ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

int32_t ConvertToInt32(std::string_view text) {
    int32_t value = 0;
    if (!ReadInt32(text, value))
        throw RinnovoError(IntegerConversionError(text));
    return value;
}
