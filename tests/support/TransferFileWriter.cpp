/*
 * Builds the bytes of a transfer file in memory, in the variants that different writer versions
 * and string builds produce. TransferFileBytes lays out signature, version, field list, index
 * list, type header and rows, and hands the single values to a Writer, which appends them as
 * tagged binary. WriteValue chooses the encoding from the field's type and the options. The format
 * is positional, so the order of the calls is the file layout. WriteTransferFile puts the same
 * bytes on disk.
 */
#include "support/TransferFileWriter.h"

#include "common/DateTime.h"
#include "platform/Cp1252Codec.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace {

// The component's own names of the field types, by ordinal.
constexpr std::array<const char*, 38> DelphiTypeNames = {
    "Unknown",    "String",    "SmallInt",  "Integer",    "Word",      "Boolean",     "Float",   "Currency",
    "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
    "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "dBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
    "WideString", "LargeInt",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob", "OraClob",
    "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd"};

// An append-only buffer of values, mostly a tag byte followed by the payload. It holds a reference
// to the options, which must outlive it.
class Writer {
public:
    explicit Writer(const TransferWriterOptions& options) : m_options(options) {}

    std::string& Bytes() { return m_out; }

    void Byte(uint8_t value) { m_out += static_cast<char>(value); }
    // Lowest byte first, whatever the machine's own order: 0x0102 in width 2 gives 02 01. Negative
    // numbers arrive in two's complement, so -2 in width 1 gives FE.
    void Little(uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Takes the narrowest width that holds the value: 127 becomes 02 7F, 128 becomes 03 80 00.
    void Integer(int64_t value) {
        if (value >= -128 && value <= 127) {
            Byte(0x02);
            Little(static_cast<uint64_t>(value), 1);
        } else if (value >= -32768 && value <= 32767) {
            Byte(0x03);
            Little(static_cast<uint64_t>(value), 2);
        } else if (value >= INT32_MIN && value <= INT32_MAX) {
            Byte(0x04);
            Little(static_cast<uint64_t>(value), 4);
        } else {
            Byte(0x13);
            Little(static_cast<uint64_t>(value), 8);
        }
    }
    // The tag itself is the value; no payload follows.
    void Boolean(bool value) { Byte(value ? 0x09 : 0x08); }
    void Float(double value) {
        if (m_options.doubleFloats) {
            Byte(0x15);
            uint64_t bits = 0;
            // Copies the bit pattern; a cast would convert the number to an integer.
            std::memcpy(&bits, &value, sizeof bits);
            Little(bits, 8);
        } else {
            Byte(0x05);
            m_out += ExtendedBytes(value);
        }
    }
    // Bytes under the short tags, as an old writer puts any string.
    void CodePageString(const std::string& bytes) {
        // One length byte reaches to 255; a string of 256 bytes gets the long form 0C 00 01 00 00.
        if (bytes.size() <= 255) {
            Byte(0x06);
            Byte(static_cast<uint8_t>(bytes.size()));
        } else {
            Byte(0x0C);
            Little(bytes.size(), 4);
        }
        m_out += bytes;
    }
    // A program text (UTF-8) as the writer's build stores a string.
    void Text(const std::string& text) {
        if (!m_options.unicode) {
            CodePageString(platform::Utf8ToCp1252(text));
            return;
        }
        // A Unicode build takes UTF-8 when it is shorter than UTF-16, with pure ASCII under the
        // short tags. "aé" is 3 bytes against 4 and goes out as UTF-8; "é" alone is 2 against 2
        // and goes out as UTF-16, as does an empty text.
        std::u16string units = Utf16(text);
        bool ascii = true;
        for (char c : text)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (text.size() < 2 * units.size() && ascii) {
            CodePageString(text);
        } else if (text.size() < 2 * units.size()) {
            Byte(0x14);
            Little(text.size(), 4);
            m_out += text;
        } else {
            Byte(0x12);
            // This length counts 16-bit units, where the UTF-8 branch counts bytes.
            Little(units.size(), 4);
            for (char16_t unit : units)
                Little(unit, 2);
        }
    }
    // Binary content: raw bytes from an old writer; a Unicode build takes them for code-page text.
    void Binary(const std::string& bytes) {
        if (m_options.unicode)
            Text(platform::Cp1252ToUtf8(bytes));
        else
            CodePageString(bytes);
    }

private:
    // Expects well-formed UTF-8: the lead byte alone decides how many bytes are read.
    static std::u16string Utf16(const std::string& text) {
        std::u16string units;
        for (size_t i = 0; i < text.size();) {
            auto lead = static_cast<unsigned char>(text[i]);
            int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The mask strips the length bits of the lead byte. For E2 82 AC the length is 3 and
            // the mask 0x0F, which leaves 2; the two following bytes add six bits each and give
            // 0x20AC.
            char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k)
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += length;
            if (c >= 0x10000) {
                // Above 0xFFFF a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
                // which splits into D83D and DE00.
                c -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (c >> 10));
                units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                units += static_cast<char16_t>(c);
            }
        }
        return units;
    }

    const TransferWriterOptions& m_options;
    std::string m_out;
};

// A value that is neither number nor flag, such as a text, counts as 0.
double AsDouble(const FieldValue& value) {
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? 1 : 0;
    return 0;
}

std::string AsText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return ValueText(value);
}

// The writer counts a day before 1899-12-30 backwards and its time of day forwards.
double DelphiDateTime(double value) {
    // For example -1.25 has day -2 and time 0.75, so it becomes -2.75. Whole days and values from
    // 0 up stay as they are.
    double day = std::floor(value);
    double time = value - day;
    return day < 0 && time != 0 ? day - time : value;
}

std::string TimestampText(double value, const TransferWriterOptions& options) {
    DateTimeParts parts = DecodeDateTime(value);
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    // At midnight the time is left out together with the space before it.
    bool midnight = parts.hour == 0 && parts.minute == 0 && parts.second == 0;
    std::string format = options.timestampDateFormat + (midnight ? "" : " " + options.timestampTimeFormat);
    char buffer[128];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, format.c_str(), &tm));
}

std::string DecimalText(double value, char separator) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text = buffer;
    // The decimal point stops the loop, so zeros before it survive: "100.0000" becomes "100." and
    // then "100", while "12.5000" becomes "12.5".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    // Replaced after the trimming, which looks for a point.
    for (char& c : text)
        if (c == '.')
            c = separator;
    return text;
}

// Without null flags a null gets here too: the numeric cases write it as 0 and a boolean as false.
void WriteValue(Writer& out, const TFieldDef& field, const FieldValue& value,
                const TransferWriterOptions& options) {
    using enum TFieldType;
    switch (field.dataType) {
    case ftBoolean:
        out.Boolean(AsDouble(value) != 0);
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        // An integer is passed on exactly; other values go through double and are rounded, halves
        // away from zero, so 2.5 gives 3.
        out.Integer(std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value)
                                                                : std::llround(AsDouble(value)));
        break;
    // Large integers share the float encoding, where whole numbers are exact up to 2^53.
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        out.Float(AsDouble(value));
        break;
    case ftFMTBcd:
        if (options.version < 400)
            out.Text(DecimalText(AsDouble(value), options.decimalSeparator));
        else
            out.Float(AsDouble(value));
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        out.Float(DelphiDateTime(AsDouble(value)));
        break;
    case ftTimeStamp:
        // A null has to be caught here, since AsDouble would turn it into the date of day 0.
        out.Text(IsNull(value) ? std::string() : TimestampText(AsDouble(value), options));
        break;
    case ftWideString:
        // Skipping Text avoids the conversion to code page 1252, so characters outside it are
        // kept.
        if (!options.unicode && options.version < 400)
            out.CodePageString(AsText(value)); // UTF-8 bytes under the short tags
        else
            out.Text(AsText(value));
        break;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
        out.Binary(AsText(value));
        break;
    default:
        out.Text(AsText(value));
        break;
    }
}

} // namespace

// Encodes a finite number as an 80-bit extended: eight mantissa bytes, lowest first, then the
// exponent with the sign in its top bit. 1.0 gives seven zero bytes, then 80 FF 3F; -2.0 ends in
// 80 00 C0.
std::string ExtendedBytes(double value) {
    std::string bytes(10, '\0');
    // Zero has no leading one bit to normalise, so it is ten zero bytes without an exponent.
    if (value == 0)
        return bytes;
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent); // 0.5 <= fraction < 1
    // The fraction is below 1, so the product fits 64 bits, and being at least 0.5 it sets the top
    // bit, which this format stores explicitly.
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    // The format counts its mantissa from 1 to 2 where frexp gives 0.5 to 1, hence the minus one;
    // 16383 is the exponent bias. For 1.0 frexp gives 0.5 and 1, so the field is 16383.
    unsigned signAndExponent = static_cast<unsigned>(exponent - 1 + 16383) | (value < 0 ? 0x8000u : 0u);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(mantissa >> (8 * i));
    bytes[8] = static_cast<char>(signAndExponent & 0xFF);
    bytes[9] = static_cast<char>(signAndExponent >> 8);
    return bytes;
}

std::string TransferFileBytes(const TFieldDefs& fields, const std::vector<TransferRow>& rows,
                              const TransferWriterOptions& options,
                              const std::vector<TransferIndexDef>& indexes) {
    const int version = options.version;
    // The version overrules the option: perRecordLists with version 229 still writes bare rows,
    // and nullFlags has no effect below 249.
    const bool recordLists = options.perRecordLists && version >= 230;
    const bool nullFlags = options.nullFlags && version >= 249;
    Writer out(options);
    out.Bytes() = "TPF0";
    // Version 100 is marked by the absence of a number: the field list follows the signature
    // directly.
    if (version != 100)
        out.Integer(version);

    // Lists open with 0x01 and close with 0x00.
    out.Byte(0x01);
    for (const TFieldDef& field : fields) {
        out.Text(field.name);
        // The enum's ordinal is the index, so DelphiTypeNames must keep the order of TFieldType.
        out.Text(DelphiTypeNames[static_cast<size_t>(field.dataType)]);
        out.Integer(field.size);
        out.Text(field.name); // display name
        out.Text("");         // edit mask
        // Sizes from 1 to 39 are written as they are, others as 10: 20 gives 20, while 0 and 255
        // give 10.
        out.Integer(field.size > 0 && field.size < 40 ? field.size : 10);
        out.Boolean(false); // required
        out.Boolean(false); // read-only
        if (version >= 250)
            out.Text("Data");
        if (version >= 251)
            out.Text(""); // default expression
    }
    out.Byte(0x00);

    // From version 200 the list is present even without indexes, then as 01 00.
    if (version >= 200) {
        out.Byte(0x01);
        for (const TransferIndexDef& index : indexes) {
            out.Text(index.name);
            out.Text(index.fields);
            out.Text(index.name);
            out.Boolean(false);
            out.Boolean(false);
            out.Boolean(false);
            out.Boolean(index.unique);
        }
        out.Byte(0x00);
    }

    if (options.typeHeader) {
        out.Byte(0x01);
        out.Integer(static_cast<int64_t>(fields.size()));
        for (const TFieldDef& field : fields)
            out.Integer(static_cast<int64_t>(field.dataType));
        out.Byte(0x00);
    }

    auto writeValues = [&](const TRecordValues& values) {
        // Values carry no field names, so a row of another length would shift what follows. The
        // check comes before the row's first value.
        if (values.size() != fields.size())
            throw std::invalid_argument("a row must have one value per field");
        for (size_t f = 0; f < fields.size(); ++f) {
            // With null flags a boolean precedes the value, and a null consists of that flag
            // alone.
            if (nullFlags) {
                out.Boolean(IsNull(values[f]));
                if (IsNull(values[f]))
                    continue;
            }
            WriteValue(out, fields[f], values[f], options);
        }
    };
    out.Byte(0x01);
    for (const TransferRow& row : rows) {
        // Bare rows follow one another without marks; their update status and older versions are
        // not written.
        if (!recordLists) {
            writeValues(row.values);
            continue;
        }
        out.Byte(0x01);
        out.Integer(row.updateStatus);
        writeValues(row.values);
        // Older versions sit in the same record list after the current values, each led by the
        // integer 0.
        for (const TRecordValues& older : row.olderVersions) {
            out.Integer(0);
            writeValues(older);
        }
        out.Byte(0x00);
    }
    out.Byte(0x00);
    return out.Bytes();
}

std::vector<TransferRow> PlainRows(const std::vector<TRecordValues>& values) {
    std::vector<TransferRow> rows;
    // Just the values are set; the other members of TransferRow keep their defaults.
    for (const TRecordValues& row : values)
        rows.push_back({row});
    return rows;
}

void WriteTransferFile(const std::string& path, const TFieldDefs& fields,
                       const std::vector<TransferRow>& rows, const TransferWriterOptions& options) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << TransferFileBytes(fields, rows, options);
    // Flushing before the test brings out write errors that closing in the destructor would
    // swallow. A file that could not be opened also ends here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}
