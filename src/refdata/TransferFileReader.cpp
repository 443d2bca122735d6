// The stream format of the suite's in-memory dataset component has no library on this
// platform: it is the Delphi component-streaming encoding (a tag byte, then its payload) laid
// out as the component's binary format writes it, read here byte by byte.
#include "refdata/TransferFileReader.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/Cp1252Codec.h"
#include "refdata/TransferText.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Tags of the component-streaming encoding.
enum Tag : uint8_t {
    // Doubles as the end mark of a list: a zero byte where the next item could start closes it.
    vaNull = 0x00,
    vaList = 0x01,
    vaInt8 = 0x02,
    vaInt16 = 0x03,
    vaInt32 = 0x04,
    vaExtended = 0x05,
    vaString = 0x06,
    vaFalse = 0x08,
    vaTrue = 0x09,
    vaLString = 0x0C,
    vaSingle = 0x0F,
    vaCurrency = 0x10,
    vaDate = 0x11,
    vaWString = 0x12,
    vaInt64 = 0x13,
    vaUTF8String = 0x14,
    vaDouble = 0x15,
};

// The highest version accepted. Files below it also get two older value rules: code-page tags on
// wide strings hold UTF-8, and a zero date-time is no value.
constexpr int LastVersion = 400;
// The highest update status a record version may carry, and the one that drops the row.
constexpr int UsDeleted = 3;

std::string Hex(uint8_t byte) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

// Offsets count from the start of the file, signature included, because the readers hold the whole
// file and not a slice of it.
[[noreturn]] void Fail(size_t offset, const std::string& detail) {
    throw RinnovoError("byte " + std::to_string(offset) + ": " + detail);
}

// A string value as it stands in the file: the bytes, and the encoding its tag names.
struct RawString {
    enum class Encoding { CodePage, Utf8, Utf16 };
    Encoding encoding;
    // A view into the file's bytes, so it must not outlive them; TextOf and BytesOf make the
    // copies that are kept.
    std::string_view bytes;
    // Where the tag stands, not the first character; conversion errors found later point there.
    size_t offset;
};

// Reads tagged values from the file's bytes; every fault raises with the offset.
class ValueReader {
public:
    // The reader is a view and a position, so a copy is cheap and moves on its own; ReadTypeHeader
    // relies on that to look ahead and give up.
    ValueReader(std::string_view bytes, size_t position) : m_bytes(bytes), m_position(position) {}

    size_t Position() const { return m_position; }
    bool AtEnd() const { return m_position >= m_bytes.size(); }

    // Raises at the end of the bytes, so a loop that waits for the end of a list stops with an
    // error on a truncated file.
    uint8_t Peek(size_t ahead = 0) const {
        if (m_position + ahead >= m_bytes.size())
            Fail(m_bytes.size(), "il file finisce prima del previsto (troncato)");
        return static_cast<uint8_t>(m_bytes[m_position + ahead]);
    }

    void Expect(uint8_t tag, const char* what) {
        uint8_t found = Peek();
        if (found != tag)
            Fail(m_position, std::string("atteso ") + what + ", trovato il codice " + Hex(found));
        ++m_position;
    }

    bool AtEndOfList() const { return Peek() == vaNull; }
    void EndList(const char* what) { Expect(vaNull, what); }

    // The casts to the narrow signed types restore the sign: the bytes FE FF after vaInt16 are
    // read as 65534 and become -2.
    int64_t Integer() {
        size_t at = m_position;
        switch (Take()) {
        case vaInt8:
            return static_cast<int8_t>(Bytes(1)[0]);
        case vaInt16:
            return static_cast<int16_t>(Unsigned(2));
        case vaInt32:
            return static_cast<int32_t>(Unsigned(4));
        case vaInt64:
            return static_cast<int64_t>(Unsigned(8));
        default:
            Fail(at, "atteso un numero intero, trovato il codice " + Hex(static_cast<uint8_t>(m_bytes[at])));
        }
    }

    bool Boolean() {
        size_t at = m_position;
        uint8_t tag = Take();
        if (tag != vaFalse && tag != vaTrue)
            Fail(at, "atteso un valore vero/falso, trovato il codice " + Hex(tag));
        return tag == vaTrue;
    }

    bool NextIsString() const {
        uint8_t tag = Peek();
        return tag == vaString || tag == vaLString || tag == vaUTF8String || tag == vaWString;
    }

    // Accepts each numeric tag, since a numeric field may be stored under a different one than its
    // type suggests. The tag is peeked at first, so that Integer can still take it for the
    // whole-number tags.
    double Float() {
        size_t at = m_position;
        uint8_t tag = Peek();
        double value = 0;
        switch (tag) {
        case vaInt8:
        case vaInt16:
        case vaInt32:
        case vaInt64:
            return static_cast<double>(Integer());
        case vaExtended:
            ++m_position;
            value = Extended(Bytes(10), at);
            break;
        case vaDouble:
        case vaDate: {
            ++m_position;
            uint64_t bits = Unsigned(8);
            std::memcpy(&value, &bits, sizeof value);
            break;
        }
        case vaSingle: {
            ++m_position;
            auto bits = static_cast<uint32_t>(Unsigned(4));
            float single = 0;
            std::memcpy(&single, &bits, sizeof single);
            value = single;
            break;
        }
        case vaCurrency:
            ++m_position;
            // Stored as a whole number of ten-thousandths: 123456 stands for 12.3456.
            value = static_cast<double>(static_cast<int64_t>(Unsigned(8))) / 10000;
            break;
        default:
            Fail(at, "atteso un numero, trovato il codice " + Hex(tag));
        }
        // Stops NaN and infinity here, so that the rounding and date arithmetic done by the
        // callers gets finite numbers.
        if (!std::isfinite(value))
            Fail(at, "numero non finito");
        return value;
    }

    // The tag decides how the length is stored: one byte after vaString, so at most 255 bytes, and
    // four bytes after the others. For vaWString the length counts 16-bit units, hence the
    // doubling.
    RawString String() {
        size_t at = m_position;
        uint8_t tag = Take();
        switch (tag) {
        case vaString:
            return {RawString::Encoding::CodePage, Bytes(Unsigned(1)), at};
        case vaLString:
            return {RawString::Encoding::CodePage, Bytes(Length(at)), at};
        case vaUTF8String:
            return {RawString::Encoding::Utf8, Bytes(Length(at)), at};
        case vaWString:
            return {RawString::Encoding::Utf16, Bytes(Length(at) * 2), at};
        default:
            Fail(at, "atteso un testo, trovato il codice " + Hex(tag));
        }
    }

private:
    uint8_t Take() {
        uint8_t tag = Peek();
        ++m_position;
        return tag;
    }

    std::string_view Bytes(uint64_t count) {
        // Compared with what is left instead of added to the position, so a huge length cannot
        // wrap around. The subtraction cannot go below zero, because the position moves only over
        // bytes already checked to exist.
        if (count > m_bytes.size() - m_position)
            Fail(m_bytes.size(), "il file finisce prima del previsto (troncato)");
        std::string_view bytes = m_bytes.substr(m_position, count);
        m_position += count;
        return bytes;
    }

    uint64_t Unsigned(size_t width) {
        std::string_view bytes = Bytes(width);
        uint64_t value = 0;
        // Low byte first in the file, so the loop runs from the last byte down: 34 12 gives 0x12,
        // then 0x1234.
        for (size_t i = width; i-- > 0;)
            value = value << 8 | static_cast<uint8_t>(bytes[i]);
        return value;
    }

    uint64_t Length(size_t at) {
        // Read as signed, so FF FF FF FF is -1 and raises instead of asking for 4 GB. The result
        // is 64 bits wide, which leaves room for String to double it.
        auto length = static_cast<int32_t>(Unsigned(4));
        if (length < 0)
            Fail(at, "lunghezza di testo negativa");
        return static_cast<uint64_t>(length);
    }

    // The x87 80-bit layout: a 64-bit mantissa with its integer bit, then sign and exponent.
    static double Extended(std::string_view bytes, size_t at) {
        uint64_t mantissa = 0;
        for (size_t i = 8; i-- > 0;)
            mantissa = mantissa << 8 | static_cast<uint8_t>(bytes[i]);
        unsigned signAndExponent = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
        int exponent = static_cast<int>(signAndExponent & 0x7FFF);
        // An exponent of all ones marks infinity or NaN.
        if (exponent == 0x7FFF)
            Fail(at, "numero non finito");
        // The integer bit is bit 63 of the mantissa, so 63 comes off along with the exponent's
        // bias of 16383. For 1.0 the mantissa is 2^63 and the exponent 16383, which gives 2^63 *
        // 2^-63 = 1. A magnitude too large for a double becomes infinity, which Float then
        // rejects.
        double magnitude =
            mantissa == 0 ? 0.0 : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
        return signAndExponent & 0x8000 ? -magnitude : magnitude;
    }

    std::string_view m_bytes;
    size_t m_position;
};

// A text for the program: the code page's bytes converted, UTF-8 checked, UTF-16 converted.
// Older writers put the UTF-8 of a wide string under the code-page tags.
std::string TextOf(const RawString& raw, bool codePageIsUtf8 = false) {
    std::optional<std::string> text;
    switch (raw.encoding) {
    case RawString::Encoding::CodePage:
        // Returns at once, past the validity check below, which concerns the Unicode encodings.
        // ReadValue asks for the UTF-8 reading for wide strings of files below version 400.
        if (!codePageIsUtf8)
            return platform::Cp1252ToUtf8(raw.bytes);
        text = CheckedUtf8(raw.bytes);
        break;
    case RawString::Encoding::Utf8:
        text = CheckedUtf8(raw.bytes);
        break;
    case RawString::Encoding::Utf16:
        text = Utf16LeToUtf8(raw.bytes);
        break;
    }
    if (!text)
        Fail(raw.offset, raw.encoding == RawString::Encoding::Utf16 ? "testo UTF-16 non valido"
                                                                    : "testo UTF-8 non valido");
    return *text;
}

// Binary content: the code page's bytes as they are; a newer writer's Unicode text taken back
// to the bytes it was made from.
std::string BytesOf(const RawString& raw) {
    if (raw.encoding == RawString::Encoding::CodePage)
        return std::string(raw.bytes);
    // TextOf raises first on a broken encoding, so an empty result here means a well-formed text
    // with a character that has no byte in the code page.
    std::optional<std::string> bytes = Utf8ToCp1252Exactly(TextOf(raw));
    if (!bytes)
        Fail(raw.offset, "contenuto binario con caratteri che Windows-1252 non rappresenta");
    return *bytes;
}

// The names the component's field-type list gives each ordinal, and other spellings seen.
struct TypeName {
    const char* name;
    TFieldType type;
};

// Searched by name from the top, so the order has no bearing on ordinals, and several spellings
// may lead to one type. The stated size must match the list: one set too high would leave entries
// with a null name.
constexpr std::array<TypeName, 43> TypeNames = {{
    {"Unknown", TFieldType::ftUnknown},
    {"String", TFieldType::ftString},
    {"SmallInt", TFieldType::ftSmallint},
    {"Integer", TFieldType::ftInteger},
    {"Word", TFieldType::ftWord},
    {"Boolean", TFieldType::ftBoolean},
    {"Float", TFieldType::ftFloat},
    {"Currency", TFieldType::ftCurrency},
    {"BCD", TFieldType::ftBCD},
    {"Date", TFieldType::ftDate},
    {"Time", TFieldType::ftTime},
    {"DateTime", TFieldType::ftDateTime},
    {"Bytes", TFieldType::ftBytes},
    {"VarBytes", TFieldType::ftVarBytes},
    {"AutoInc", TFieldType::ftAutoInc},
    {"Blob", TFieldType::ftBlob},
    {"Memo", TFieldType::ftMemo},
    {"Graphic", TFieldType::ftGraphic},
    {"FmtMemo", TFieldType::ftFmtMemo},
    {"ParadoxOle", TFieldType::ftParadoxOle},
    {"dBaseOle", TFieldType::ftDBaseOle},
    {"TypedBinary", TFieldType::ftTypedBinary},
    {"Cursor", TFieldType::ftCursor},
    {"FixedChar", TFieldType::ftFixedChar},
    {"WideString", TFieldType::ftWideString},
    {"LargeInt", TFieldType::ftLargeint},
    {"ADT", TFieldType::ftADT},
    {"Array", TFieldType::ftArray},
    {"Reference", TFieldType::ftReference},
    {"DataSet", TFieldType::ftDataSet},
    {"OraBlob", TFieldType::ftOraBlob},
    {"OraClob", TFieldType::ftOraClob},
    {"Variant", TFieldType::ftVariant},
    {"Interface", TFieldType::ftInterface},
    {"IDispatch", TFieldType::ftIDispatch},
    {"Guid", TFieldType::ftGuid},
    {"TimeStamp", TFieldType::ftTimeStamp},
    {"FMTBcd", TFieldType::ftFMTBcd},
    {"SQLTimeStamp", TFieldType::ftTimeStamp},
    {"FMTBcdField", TFieldType::ftFMTBcd},
    {"FixedCharField", TFieldType::ftFixedChar},
    {"LargeIntField", TFieldType::ftLargeint},
    {"WideStringField", TFieldType::ftWideString},
}};

// Matched without regard to case, with or without the "ft" of the type's own name.
std::optional<TFieldType> TypeFromName(std::string_view name) {
    // The prefix is taken off and the rest looked up, so "ftString" is found as "String". When the
    // rest is unknown the whole name is tried below. Each nested call is two characters shorter,
    // so the recursion ends.
    if (name.size() > 2 && SameText(name.substr(0, 2), "ft"))
        if (std::optional<TFieldType> type = TypeFromName(name.substr(2)))
            return type;
    for (const TypeName& known : TypeNames)
        if (SameText(known.name, name))
            return known.type;
    return std::nullopt;
}

constexpr std::array<const char*, 5> FieldKinds = {"Data", "Calculated", "Lookup", "InternalCalc",
                                                   "Aggregate"};

// Which parts the writer put in. The version says it; the writer's compatibility builds leave
// parts out while still stating a newer version.
struct Layout {
    // A list of index definitions stands between the field definitions and the records.
    bool indexDefs;
    // Each field definition carries the name of its kind, one of FieldKinds.
    bool fieldKind;
    // Each field definition ends with one more string.
    bool defaultExpression;
    // Each record is a list of versions, each with an update status before its values; otherwise
    // the values of all records follow one another with no marks between them.
    bool recordLists;
    // A boolean stands before each value; true means that there is no value and none follows.
    bool nullFlags;
    // Only where records are no lists can a first record look like a type header.
    bool headerAllowed = true;
};

Layout ForVersion(int version) {
    // In the order of the members. Version 240, for example, has index definitions and record
    // lists, but no field kind, default expression or null flags.
    return {version >= 200, version >= 250, version >= 251, version >= 230, version >= 249};
}

bool operator==(const Layout& a, const Layout& b) {
    // A member added to Layout must be compared here too, or CandidateLayouts would drop a layout
    // that differs in that member alone as a duplicate.
    return a.indexDefs == b.indexDefs && a.fieldKind == b.fieldKind &&
           a.defaultExpression == b.defaultExpression && a.recordLists == b.recordLists &&
           a.nullFlags == b.nullFlags && a.headerAllowed == b.headerAllowed;
}

// The order counts: ReadTransferFile takes the first layout that reads the whole file and reports
// the error of the first one, so the layout the version calls for leads. A stated version 400
// gives four: complete, without null flags, without record lists as well, and the last again with
// no header allowed. Duplicates are left out, so a stated version 100 gives two.
std::vector<Layout> CandidateLayouts(int version, bool statesVersion) {
    Layout base = ForVersion(version);
    std::vector<Layout> layouts{base};
    auto add = [&](Layout layout) {
        for (const Layout& known : layouts)
            if (known == layout)
                return;
        layouts.push_back(layout);
    };
    if (statesVersion) {
        add({base.indexDefs, base.fieldKind, base.defaultExpression, base.recordLists, false});
        add({base.indexDefs, base.fieldKind, base.defaultExpression, false, false});
    } else {
        // A current writer built to leave the version out writes 1.xx records after its own definitions.
        add({true, true, true, false, false});
    }
    // The count is fixed before the loop because add lengthens the list while it runs.
    for (size_t i = 0, count = layouts.size(); i < count; ++i)
        if (!layouts[i].recordLists) {
            Layout withoutHeader = layouts[i];
            // Needed for a table with one integer field and the rows 1 and 3: "1, 3, end" reads
            // just like a header with one field of type 3. That attempt then fails for want of a
            // records list, and this layout reads the two rows.
            withoutHeader.headerAllowed = false;
            add(withoutHeader);
        }
    return layouts;
}

struct ParsedField {
    TFieldDef def;
    // Empty when the name is not in TypeNames; a type header can still supply the type.
    std::optional<TFieldType> namedType;
    std::string typeName;
    // Kept for error messages, since types are settled after the whole field list has been read.
    size_t offset = 0;
};

// One attempt to read the file with one layout. The layout says which parts are present, the
// version how certain values are understood. The parser refers to the bytes and the format without
// copying them, so both must outlive it.
class FileParser {
public:
    FileParser(std::string_view bytes, size_t start, int version, const TransferStreamFormat& format,
               const Layout& layout)
        : m_reader(bytes, start), m_version(version), m_format(format), m_layout(layout) {}

    TransferFileData Parse() {
        TransferFileData data;
        data.version = m_version;
        std::vector<ParsedField> fields = ReadFieldDefs();
        if (m_layout.indexDefs)
            SkipIndexDefs();
        // Opens the type header's list if there is one, otherwise the records themselves; after a
        // header the records open a list of their own.
        m_reader.Expect(vaList, "l'inizio dei record");
        std::optional<std::vector<int64_t>> header = ReadTypeHeader(fields.size());
        if (header)
            m_reader.Expect(vaList, "l'inizio dei record");
        // Has to wait for the header, whose ordinals take precedence over the type names, and has
        // to precede the records, whose values are read by type.
        data.fields = ResolveTypes(fields, header);
        ReadRecords(data);
        m_reader.EndList("la fine dei record");
        // Also guards against a wrong layout: one that happens to meet an end mark too early
        // leaves bytes over and fails here, so the next layout is tried.
        if (!m_reader.AtEnd())
            Fail(m_reader.Position(), "dati oltre la fine della tabella");
        return data;
    }

private:
    std::vector<ParsedField> ReadFieldDefs() {
        std::vector<ParsedField> fields;
        m_reader.Expect(vaList, "l'elenco dei campi");
        while (!m_reader.AtEndOfList()) {
            ParsedField field;
            field.offset = m_reader.Position();
            field.def.name = TextOf(m_reader.String());
            if (field.def.name.empty())
                Fail(field.offset, "campo senza nome");
            field.typeName = TextOf(m_reader.String());
            field.namedType = TypeFromName(field.typeName);
            int64_t size = m_reader.Integer();
            // Checked before the cast, because a 64-bit number in the file could be cut to a
            // plausible int.
            if (size < 0 || size > INT32_MAX)
                Fail(field.offset, "dimensione non valida per il campo " + field.def.name);
            field.def.size = static_cast<int>(size);
            // These values are not kept but must be read to reach the next one. Their tags are
            // checked, their text is not converted, so bad characters in them do no harm.
            m_reader.String();  // display name
            m_reader.String();  // edit mask
            m_reader.Integer(); // display width
            m_reader.Boolean(); // required
            m_reader.Boolean(); // read-only
            if (m_layout.fieldKind) {
                // The kind is checked and then dropped. An unknown one fails the attempt, which
                // also shows up a layout that expects a kind where the file has something else.
                size_t at = m_reader.Position();
                std::string kind = TextOf(m_reader.String());
                bool known = false;
                for (const char* name : FieldKinds)
                    known = known || SameText(kind, name);
                if (!known)
                    Fail(at, "genere di campo \"" + kind + "\" sconosciuto per il campo " + field.def.name);
            }
            if (m_layout.defaultExpression)
                m_reader.String();
            fields.push_back(std::move(field));
        }
        m_reader.EndList("la fine dell'elenco dei campi");
        return fields;
    }

    // The definitions are not kept, but each value is read with its expected tag so that the
    // reader ends up exactly at the records.
    void SkipIndexDefs() {
        m_reader.Expect(vaList, "l'elenco degli indici");
        while (!m_reader.AtEndOfList()) {
            for (int i = 0; i < 3; ++i) // name, fields, display name
                m_reader.String();
            for (int i = 0; i < 4; ++i) // descending, case-insensitive, non-maintained, unique
                m_reader.Boolean();
        }
        m_reader.EndList("la fine dell'elenco degli indici");
    }

    // The header's ordinals, when the records list is preceded by one: a count equal to the
    // number of fields, that many ordinals, and the end of the list.
    std::optional<std::vector<int64_t>> ReadTypeHeader(size_t fieldCount) {
        uint8_t next = m_reader.Peek();
        // A header starts with its count, a number. Record lists start with vaList and an empty
        // table with vaNull, so neither is taken for a header.
        if (next != vaInt8 && next != vaInt16 && next != vaInt32)
            return std::nullopt;
        if (!m_layout.headerAllowed)
            return std::nullopt;
        // Read on a copy: m_reader moves on only once the count, the ordinals and the end mark
        // have all fitted, and otherwise still stands at the first record.
        ValueReader probe = m_reader;
        try {
            int64_t count = probe.Integer();
            if (count != static_cast<int64_t>(fieldCount))
                Fail(m_reader.Position(), "l'intestazione dei tipi elenca " + std::to_string(count) +
                                              " campi invece di " + std::to_string(fieldCount));
            std::vector<int64_t> ordinals;
            for (size_t i = 0; i < fieldCount; ++i)
                ordinals.push_back(probe.Integer());
            probe.EndList("la fine dell'intestazione dei tipi");
            m_reader = probe;
            return ordinals;
        } catch (const RinnovoError&) {
            // Records that are no lists may begin with a number: then this was no header.
            if (!m_layout.recordLists)
                return std::nullopt;
            throw;
        }
    }

    TFieldDefs ResolveTypes(const std::vector<ParsedField>& fields,
                            const std::optional<std::vector<int64_t>>& header) const {
        TFieldDefs defs;
        for (size_t i = 0; i < fields.size(); ++i) {
            const ParsedField& field = fields[i];
            TFieldDef def = field.def;
            if (header) {
                int64_t ordinal = (*header)[i];
                // Checked before the cast, so that no number outside the field types becomes one.
                if (ordinal < 0 || ordinal > static_cast<int64_t>(TFieldType::ftFMTBcd))
                    Fail(field.offset,
                         "tipo numero " + std::to_string(ordinal) + " non gestito per il campo " + def.name);
                def.dataType = static_cast<TFieldType>(ordinal);
                // A known name has to agree with the ordinal; an unknown name is accepted, since
                // the ordinal alone settles the type.
                if (field.namedType && *field.namedType != def.dataType)
                    Fail(field.offset, "il campo " + def.name + " è dichiarato " + field.typeName +
                                           " ma l'intestazione dei tipi dice " + FieldTypeName(def.dataType));
            } else if (field.namedType) {
                def.dataType = *field.namedType;
            } else {
                Fail(field.offset, "tipo \"" + field.typeName + "\" sconosciuto per il campo " + def.name);
            }
            // Refuses a type without a storage kind before any record is read, even when the table
            // has no rows.
            if (!StorageKind(def.dataType))
                Fail(field.offset,
                     "tipo " + FieldTypeName(def.dataType) + " non gestito per il campo " + def.name);
            defs.push_back(std::move(def));
        }
        return defs;
    }

    void ReadRecords(TransferFileData& data) {
        while (!m_reader.AtEndOfList()) {
            // Counts the rows kept so far, not those in the file: after one deleted row the next
            // is number 1 again in error messages.
            size_t number = data.records.size() + 1;
            if (!m_layout.recordLists) {
                // Without fields a row takes no bytes: what follows can be no row of this table.
                if (data.fields.empty())
                    Fail(m_reader.Position(), "dati dopo l'ultimo record di una tabella senza campi");
                data.records.push_back(ReadValues(data.fields, number));
                continue;
            }
            m_reader.Expect(vaList, "l'inizio di un record");
            // The first version is the row as it stands; any further ones are older copies.
            bool first = true;
            // Stays false for a record whose list holds no versions, so such a record adds no row.
            bool keep = false;
            TRecordValues current;
            while (!m_reader.AtEndOfList()) {
                size_t at = m_reader.Position();
                int64_t status = m_reader.Integer();
                if (status < 0 || status > UsDeleted)
                    Fail(at, "stato di aggiornamento " + std::to_string(status) + " non valido");
                // Older versions are read in full as well, because nothing in the file tells how
                // long they are; their values are then dropped.
                TRecordValues values = ReadValues(data.fields, number);
                if (first) {
                    keep = status != UsDeleted;
                    current = std::move(values);
                    first = false;
                }
            }
            m_reader.EndList("la fine di un record");
            if (keep)
                data.records.push_back(std::move(current));
        }
    }

    TRecordValues ReadValues(const TFieldDefs& fields, size_t recordNumber) {
        TRecordValues values;
        values.reserve(fields.size());
        for (const TFieldDef& field : fields) {
            try {
                if (m_layout.nullFlags && m_reader.Boolean())
                    values.emplace_back();
                else
                    values.push_back(ReadValue(field));
            } catch (const RinnovoError& error) {
                // The message already begins with the byte offset; the record and the field are
                // added here because ReadValue's helpers do not know them.
                throw RinnovoError(std::string(error.what()) + " (record " + std::to_string(recordNumber) +
                                   ", campo " + field.name + ")");
            }
        }
        return values;
    }

    FieldValue ReadValue(const TFieldDef& field) {
        using enum TFieldType;
        size_t at = m_reader.Position();
        switch (field.dataType) {
        case ftBoolean:
            return m_reader.Boolean();
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            return m_reader.Integer();
        case ftLargeint:
            // Goes through Float because large integers may be stored under a floating-point tag;
            // ToInteger rounds the result back to a whole number.
            return ToInteger(m_reader.Float(), at);
        case ftFloat:
            return m_reader.Float();
        case ftCurrency:
        case ftBCD:
            return Currency(m_reader.Float());
        case ftFMTBcd:
            // The value may be stored as decimal text or as a number, and the tag tells which.
            // Text keeps its decimals, while a number is rounded to four like a currency.
            if (m_reader.NextIsString())
                return DecimalText(TextOf(m_reader.String()), at);
            return Currency(m_reader.Float());
        case ftDate:
        case ftTime:
        case ftDateTime:
            return Moment(field, m_reader.Float());
        case ftTimeStamp:
            if (!m_reader.NextIsString())
                return Moment(field, m_reader.Float());
            return TimestampText(TextOf(m_reader.String()), at);
        case ftWideString:
            // The flag matters for code-page tags alone; a string tagged UTF-8 or UTF-16 is read
            // by its tag in every version.
            return TextOf(m_reader.String(), m_version < LastVersion);
        default:
            // The remaining types are all stored as strings: binary ones must keep their exact
            // bytes, the others become UTF-8 text.
            return IsBinaryType(field.dataType) ? BytesOf(m_reader.String()) : TextOf(m_reader.String());
        }
    }

    static FieldValue ToInteger(double value, size_t at) {
        // Just below 2^63, about 9.22e18, so llround gets a value that fits into 64 bits.
        if (std::fabs(value) >= 9.2e18)
            Fail(at, "numero intero fuori dall'intervallo");
        return static_cast<int64_t>(std::llround(value));
    }

    // Currency values have four decimals; the float that carries them may not be exact.
    static FieldValue Currency(double value) { return std::round(value * 10000) / 10000; }

    static FieldValue DecimalText(const std::string& text, size_t at) {
        // Empty or all-blank text is no value, not an error.
        if (text.find_first_not_of(' ') == std::string::npos)
            return std::monostate();
        double value = 0;
        if (!ReadDecimalText(text, value))
            Fail(at, "\"" + text + "\" non è un numero decimale");
        return value;
    }

    FieldValue TimestampText(const std::string& text, size_t at) const {
        // Blank text is no value here too. The order of day, month and year cannot be told from
        // the text, so it comes from the caller's format.
        if (text.find_first_not_of(' ') == std::string::npos)
            return std::monostate();
        TDateTime value = 0;
        if (!ReadTimestampText(text, m_format.timestampDateOrder, value))
            Fail(at, "\"" + text + "\" non è una data e ora leggibile");
        return value;
    }

    // The writer's date-times count a day before 1899-12-30 backwards and its time forwards
    // (-1.25 is 29 December, 06:00); here a value is always its day plus the time of day.
    FieldValue Moment(const TFieldDef& field, double value) const {
        // The 3.00 format reads a zero date-time back as no value.
        if (value == 0 && field.dataType == TFieldType::ftDateTime && m_version < LastVersion)
            return std::monostate();
        if (value < 0) {
            // For -1.25 the day is -1 and the time 0.25, so the result is -0.75. A whole day such
            // as -1 stays as it is.
            double day = std::trunc(value);
            value = day + (day - value);
        }
        return value;
    }

    ValueReader m_reader;
    int m_version;
    // A reference, so the caller's format must exist for as long as the parser does.
    const TransferStreamFormat& m_format;
    Layout m_layout;
};

} // namespace

// Checks the signature and the version, then tries the candidate layouts in turn, each with a
// fresh parser from the same position, so a failed attempt leaves nothing behind. The first layout
// that accounts for every byte wins.
TransferFileData ReadTransferFile(std::string_view bytes, const TransferStreamFormat& format) {
    if (bytes.size() < 4 || bytes.substr(0, 4) != "TPF0")
        Fail(0, "firma \"TPF0\" mancante: non è una tabella di trasferimento");
    ValueReader header(bytes, 4);
    int version = 100;
    // A file without a version goes straight from the signature to the list of fields, and is then
    // taken as version 100.
    bool statesVersion = header.Peek() != vaList;
    if (statesVersion) {
        int64_t stated = header.Integer();
        if (stated < 100 || stated > LastVersion)
            Fail(4, "versione " + std::to_string(stated) + " del formato non gestita (al massimo 400)");
        version = static_cast<int>(stated);
    }
    std::optional<RinnovoError> firstError;
    for (const Layout& layout : CandidateLayouts(version, statesVersion)) {
        try {
            return FileParser(bytes, header.Position(), version, format, layout).Parse();
        } catch (const RinnovoError& error) {
            // The first layout is the one the version calls for, so its error says most about the
            // file; those of the later guesses are dropped.
            if (!firstError)
                firstError = error;
        }
    }
    // Set whenever this line is reached: there is at least one candidate layout, and each either
    // returned or left its error.
    throw *firstError;
}
