/*
 * Converts field values between storage kinds and renders them as text. ValueForField takes the
 * kind from the field's definition and hands over to ConvertValue, which reads texts through the
 * parsing helpers and brings booleans and numbers together in a double. FieldText formats dates
 * and times and leaves the rest to ValueText. Nothing is kept between calls, and input that does
 * not convert raises RinnovoError with the offending value in its message.
 */
#include "refdata/FieldValue.h"

#include "common/RinnovoError.h"
#include "platform/TextTrim.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::int64_t RoundedToInteger(double value) {
    // Beyond ±2^63 llround has no defined result.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        throw RinnovoError(ValueText(value) + " è fuori dall'intervallo dei numeri interi");
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(value);
}

std::int64_t TextToInteger(std::string_view text) {
    std::string_view digits = platform::Trim(text, platform::kSpacesAndTabs);
    // from_chars takes a leading minus but not a plus, so the plus is dropped first.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t result = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    // The end check refuses a text read only in part: "12a" and "1.5" both stop early and raise,
    // and a number too big for 64 bits sets the error code.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        throw RinnovoError(Quoted(text) + " non è un valore intero valido");
    return result;
}

double TextToFloat(std::string_view text) {
    std::string number(platform::Trim(text, platform::kSpacesAndTabs));
    if (!number.empty() && number.front() == '+')
        number.erase(0, 1);
    // from_chars knows only the point, whatever the locale. "1,5" becomes 1.5, but "1.234,5"
    // becomes "1.234.5", stops at the second point and raises, so thousands separators are not
    // accepted.
    for (char& c : number)
        if (c == ',')
            c = '.';
    double result = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (error != std::errc() || end != number.data() + number.size() || number.empty())
        throw RinnovoError(Quoted(text) + " non è un numero valido");
    return result;
}

bool TextToBoolean(std::string_view text) {
    std::string_view word = platform::Trim(text, platform::kSpacesAndTabs);
    // Only the first letter decides, so digits such as "1" raise. An empty word becomes a NUL that
    // no case lists.
    switch (word.empty() ? '\0' : word.front()) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return false;
    default:
        throw RinnovoError(Quoted(text) + " non è un valore booleano valido");
    }
}

std::string FloatText(double value) {
    char buffer[64];
    // The shortest form that reads back as the same double fits easily in 64 characters, so the
    // error code is not looked at.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

} // namespace

FieldValue ConvertValue(const FieldValue& value, ValueKind kind) {
    if (IsNull(value))
        return value;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // Tested before the blank check, so a text field keeps a blank text as it is instead of
        // getting null.
        if (kind == ValueKind::Text)
            return value;
        if (platform::Trim(*text, platform::kSpacesAndTabs).empty())
            return std::monostate();
        switch (kind) {
        case ValueKind::Boolean:
            return TextToBoolean(*text);
        case ValueKind::Integer:
            return TextToInteger(*text);
        default:
            return TextToFloat(*text);
        }
    }
    if (kind == ValueKind::Text)
        return ValueText(value);
    // Nulls and texts have returned by now, which leaves a bool, an integer or a double; the final
    // std::get relies on that.
    double number = 0;
    if (const auto* flag = std::get_if<bool>(&value))
        number = *flag ? 1 : 0;
    else if (const auto* integer = std::get_if<std::int64_t>(&value))
        number = static_cast<double>(*integer);
    else
        number = std::get<double>(value);
    switch (kind) {
    case ValueKind::Boolean:
        return number != 0;
    case ValueKind::Integer:
        if (const auto* integer = std::get_if<std::int64_t>(&value))
            return *integer; // exact, also beyond 2^53
        return RoundedToInteger(number);
    default:
        return number;
    }
}

FieldValue ValueForField(const TFieldDef& def, const FieldValue& value) {
    std::optional<ValueKind> kind = StorageKind(def.dataType);
    if (!kind)
        throw RinnovoError("Tipo di campo " + FieldTypeName(def.dataType) + " non gestito");
    // Numbers pass as the date value itself, and a blank text passes to become null in
    // ConvertValue.
    if (IsDateTimeType(def.dataType)) {
        const auto* text = std::get_if<std::string>(&value);
        if (text && !platform::Trim(*text, platform::kSpacesAndTabs).empty())
            throw RinnovoError(Quoted(*text) + " non è una data valida per il campo " + def.name);
    }
    return ConvertValue(value, *kind);
}

std::string ValueText(const FieldValue& value) {
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "True" : "False";
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return std::to_string(*integer);
    if (const auto* number = std::get_if<double>(&value))
        return FloatText(*number);
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return {};
}

std::string FieldText(const TFieldDef& def, const FieldValue& value, const RegionalFormats& formats) {
    const auto* moment = std::get_if<double>(&value);
    if (!moment || !IsDateTimeType(def.dataType))
        return ValueText(value);
    switch (def.dataType) {
    case TFieldType::ftDate:
        return formats.ShortDate(*moment);
    case TFieldType::ftTime:
        return formats.LongTime(*moment);
    default:
        // The whole part is the day and the fraction the time of day: 45000.0 shows the date
        // alone, 45000.5 adds noon.
        return *moment == std::floor(*moment) ? formats.ShortDate(*moment) : formats.DateTimeText(*moment);
    }
}
