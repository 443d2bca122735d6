/*
 * Decides whether a source field and a stored column already hold the same value, so that the
 * synchronisation updates only rows that differ. SameFieldValue settles memos, numbers and nulls
 * first and leaves the remaining pairs to SameValues, which picks a common form from the source
 * value and the kind of the column. A last rule accepts a stored text that merely continues a
 * shorter source text.
 */
#include "refdata/SyncComparison.h"

#include "common/RinnovoError.h"
#include "refdata/TransferStreamFormat.h"

#include <charconv>
#include <cmath>

namespace {

using platform::firebird::FieldKind;

// The lines of a text joined by one kind of break, without a final one.
std::string Lines(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "\r\n" pair and a lone '\r' both become '\n': "a\r\nb\rc\n" ends up as "a\nb\nc". Just
        // one final break is dropped.
        if (text[i] == '\r') {
            joined += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            joined += text[i];
        }
    }
    if (!joined.empty() && joined.back() == '\n')
        joined.pop_back();
    return joined;
}

double Number(const FieldValue& value) {
    FieldValue number = ConvertValue(value, ValueKind::Float);
    return IsNull(number) ? 0 : std::get<double>(number);
}

// A NUMERIC column read through its exact decimal text, so 12.34 compares equal to 12.34.
double StoredNumber(const platform::firebird::Field& target) {
    if (target.Kind() != FieldKind::Numeric || target.IsNull())
        return target.AsDouble();
    // from_chars reads '.' as the decimal point whatever the locale, and rounds the text to the
    // same double as a source value written with the same digits.
    std::string text = target.AsText();
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool IsStoredNumber(FieldKind kind) {
    return kind == FieldKind::Integer || kind == FieldKind::Numeric || kind == FieldKind::Float;
}

bool IsStoredMoment(FieldKind kind) {
    return kind == FieldKind::DateTime || kind == FieldKind::Date || kind == FieldKind::Time;
}

// Date-times are the same when the server would store them alike, to a ten-thousandth of a second.
bool SameMoment(double a, double b) {
    // The values count days, so the factor is 86400 seconds times 10000: half a day becomes
    // 432000000 units.
    return std::llround(a * 864000000.0) == std::llround(b * 864000000.0);
}

double MomentFromText(const std::string& text) {
    TDateTime value = 0;
    if (!ReadTimestampText(text, TransferStreamFormat::DateOrder::DayMonthYear, value))
        throw RinnovoError("\"" + text + "\" non è una data valida");
    return value;
}

// Both sides must be non-null here. The source value's own kind selects the branch, then the
// column's kind decides which side is converted.
bool SameValues(const TField& source, const platform::firebird::Field& target) {
    FieldValue value = source.Value();
    FieldKind kind = target.Kind();
    if (IsBinaryType(source.DataType()))
        return std::get<std::string>(value) == target.AsBytes();
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (IsStoredNumber(kind))
            return Number(*text) == StoredNumber(target);
        if (IsStoredMoment(kind))
            return SameMoment(MomentFromText(*text), target.AsDateTime());
        if (kind == FieldKind::Boolean)
            return std::get<bool>(ConvertValue(*text, ValueKind::Boolean)) == (target.AsInt64() != 0);
        return *text == target.AsText();
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        if (kind == FieldKind::Text || kind == FieldKind::TextBlob)
            return std::get<bool>(ConvertValue(target.AsText(), ValueKind::Boolean)) == *flag;
        return (target.AsInt64() != 0) == *flag;
    }
    double number = Number(value);
    if (IsDateTimeType(source.DataType())) {
        if (IsStoredNumber(kind))
            return number == StoredNumber(target);
        return SameMoment(number,
                          IsStoredMoment(kind) ? target.AsDateTime() : MomentFromText(target.AsText()));
    }
    return number ==
           (IsStoredNumber(kind) || IsStoredMoment(kind) ? StoredNumber(target) : Number(target.AsText()));
}

} // namespace

std::string FirstCharacters(std::string_view text, int count) {
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut falls only
        // where a character starts. With count 4, "città" is cut at the first byte of "à" and
        // gives "citt"; with count 5 the loop runs out and the whole text returns.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters++ == count)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string StoredText(const platform::firebird::Field& target) {
    return target.IsNull() ? std::string() : target.AsText();
}

bool SameFieldValue(const TField& source, const platform::firebird::Field& target) {
    TFieldType type = source.DataType();
    if (IsMemoType(type))
        return Lines(source.AsString()) == Lines(StoredText(target));
    // Comes before the null test on purpose: a stored null and a source 0 count as the same number
    // and cause no update.
    if (IsNumericType(type))
        return source.AsFloat() == (target.IsNull() ? 0 : StoredNumber(target));
    bool same =
        source.IsNull() || target.IsNull() ? source.IsNull() && target.IsNull() : SameValues(source, target);
    if (same)
        return true;
    // The source may have been cut to its declared width: with size 4, "ROMA" matches a stored
    // "ROMANO" in a wider column. BindSource keeps the longer text by the same test.
    int size = source.Size();
    return type == TFieldType::ftString && size > 0 && static_cast<unsigned>(size) < target.Size() &&
           FirstCharacters(StoredText(target), size) == source.AsString();
}
