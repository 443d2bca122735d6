/*
 * Reads the rows of an open cursor one at a time and converts the current row's columns to C++
 * values. Each fetch overwrites one shared row buffer, and a Field holds just its set and a column
 * index, so it shows whatever row is current and must not outlive the set. The constructor fetches
 * the first row and Next moves on until the end, where fields read as null, empty or zero. Close
 * ends the cursor, the statement and then the set's own transaction, if it has one; the destructor
 * calls it too.
 */
#include "platform/firebird/ResultSet.h"

#include "platform/firebird/Attachment.h"
#include "platform/firebird/BlobIo.h"
#include "platform/firebird/CharSets.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/Transaction.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace platform::firebird {
namespace {

constexpr int textBlob = 1;

std::string_view Trimmed(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// Counts the bytes that are not UTF-8 continuation bytes: "è" is two bytes and counts as one.
size_t CodePoints(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

unsigned MaxBytesPerChar(unsigned charSet) {
    const CharSetInfo* info = FindCharSet(charSet);
    return info ? info->maxBytesPerChar : 1;
}

} // namespace

const Column& Field::Info() const {
    return (*m_set->m_columns)[m_index];
}

const unsigned char* Field::Row() const {
    return m_set->m_row.data();
}

const std::string& Field::Name() const {
    return Info().name;
}

FieldKind Field::Kind() const {
    const Column& column = Info();
    if (IsIntegerType(column.type))
        return column.scale == 0 ? FieldKind::Integer : FieldKind::Numeric;
    if (IsFloatType(column.type))
        return FieldKind::Float;
    switch (column.type) {
    case SQL_TEXT:
    case SQL_VARYING:
        return FieldKind::Text;
    case SQL_TIMESTAMP:
        return FieldKind::DateTime;
    case SQL_TYPE_DATE:
        return FieldKind::Date;
    case SQL_TYPE_TIME:
        return FieldKind::Time;
    case SQL_BOOLEAN:
        return FieldKind::Boolean;
    case SQL_BLOB:
        return column.subType == textBlob ? FieldKind::TextBlob : FieldKind::Blob;
    default:
        return FieldKind::Other;
    }
}

unsigned Field::Size() const {
    const Column& column = Info();
    if (column.type != SQL_TEXT && column.type != SQL_VARYING)
        return 0;
    // The length is in bytes: 40 bytes in a set of up to 4 per character give 10. A set that
    // FindCharSet does not know counts as one byte per character.
    return column.length / MaxBytesPerChar(column.charSet);
}

// At the end of the set there is no row: every field reads as null, as on an empty dataset.
bool Field::IsNull() const {
    return m_set->m_eof || IsNullIn(Info(), Row());
}

std::string Field::DecodedText() const {
    const Column& column = Info();
    std::string text = m_set->CodecOf(m_index).Decode(BytesIn(column, Row()));
    // A CHAR in a multi-byte set arrives padded to its byte length; keep the padding its characters take.
    if (column.type == SQL_TEXT) {
        // CHAR(3) in a 4-byte set arrives as 12 bytes: "ab" and ten spaces. Nine are dropped,
        // leaving "ab" and one space. Other characters are never removed, even from a longer text.
        size_t declared = Size();
        for (size_t count = CodePoints(text); count > declared && !text.empty() && text.back() == ' ';
             --count)
            text.pop_back();
    }
    return text;
}

std::string Field::AsText() const {
    if (IsNull())
        return {};
    const Column& column = Info();
    switch (column.type) {
    case SQL_TEXT:
    case SQL_VARYING:
        return DecodedText();
    case SQL_BLOB:
        return column.subType == textBlob ? m_set->CodecOf(m_index).Decode(AsBytes()) : AsBytes();
    case SQL_ARRAY:
    case SQL_QUAD:
        throw std::runtime_error("Il campo " + column.name + " è di un tipo che non si legge come testo");
    default:
        return NonTextIn(column, Row());
    }
}

int64_t Field::AsInt64() const {
    if (IsNull())
        return 0;
    const Column& column = Info();
    // Integers without a scale skip the double, which cannot hold every BIGINT above 2^53 exactly.
    if (IsIntegerType(column.type) && column.scale == 0)
        return UnscaledIn(column, Row());
    // A NUMERIC stored as 1250 with scale -2 is 12.5 and rounds to 13, halves going away from
    // zero.
    if (IsIntegerType(column.type) || IsFloatType(column.type) || column.type == SQL_BOOLEAN)
        return std::llround(NumberIn(column, Row()));
    if (IsDateTimeType(column.type))
        throw std::runtime_error("Il campo " + column.name + " è una data, non un numero intero");
    std::string text = AsText();
    std::string_view digits = Trimmed(text);
    int64_t value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole trimmed text must be a number: "12a" stops early and is refused, as are an empty
    // text and a value beyond 64 bits.
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        throw std::runtime_error("'" + text + "' non è un valore intero valido");
    return value;
}

int32_t Field::AsInt32() const {
    int64_t value = AsInt64();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw std::runtime_error("Il valore " + std::to_string(value) + " del campo " + Name() +
                                 " non sta in un intero a 32 bit");
    return static_cast<int32_t>(value);
}

double Field::AsDouble() const {
    if (IsNull())
        return 0;
    const Column& column = Info();
    if (IsIntegerType(column.type) || IsFloatType(column.type) || IsDateTimeType(column.type) ||
        column.type == SQL_BOOLEAN)
        return NumberIn(column, Row());
    std::string text = AsText();
    std::string_view digits = Trimmed(text);
    double value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars ignores the locale, so "12,5" stops at the comma and is refused.
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        throw std::runtime_error("'" + text + "' non è un numero valido");
    return value;
}

double Field::AsDateTime() const {
    if (IsNull())
        return 0;
    const Column& column = Info();
    if (IsIntegerType(column.type) || IsFloatType(column.type) || IsDateTimeType(column.type))
        return NumberIn(column, Row());
    throw std::runtime_error("'" + AsText() + "' non è una data valida");
}

std::string Field::AsBytes() const {
    if (IsNull())
        return {};
    const Column& column = Info();
    if (column.type == SQL_BLOB)
        return platform::firebird::ReadBlob(m_set->RawAttachment(), m_set->m_transaction,
                                            BlobIdIn(column, Row()));
    if (column.type == SQL_TEXT || column.type == SQL_VARYING)
        return BytesIn(column, Row());
    // This cannot loop with AsText, which calls back here for blobs alone, and those have returned
    // above.
    return AsText();
}

void Field::ReadBlob(std::ostream& out) const {
    const Column& column = Info();
    // Checked before null, so a wrong column type is reported even when there is no value; a null
    // blob writes nothing.
    if (column.type != SQL_BLOB)
        throw std::invalid_argument("Il campo " + column.name + " non è un blob");
    if (!IsNull())
        platform::firebird::ReadBlob(m_set->RawAttachment(), m_set->m_transaction, BlobIdIn(column, Row()),
                                     out);
}

ResultSet::ResultSet(Attachment& attachment, Firebird::ITransaction* transaction,
                     std::unique_ptr<Transaction> own, InterfaceRef<Firebird::IStatement> statement,
                     InterfaceRef<Firebird::IResultSet> cursor,
                     InterfaceRef<Firebird::IMessageMetadata> metadata,
                     std::shared_ptr<const std::vector<Column>> columns, unsigned rowLength)
    : m_attachment(&attachment), m_transaction(transaction), m_ownTransaction(std::move(own)),
      m_statement(std::move(statement)), m_cursor(std::move(cursor)), m_metadata(std::move(metadata)),
      m_columns(std::move(columns)) {
    // One empty slot per column; CodecOf fills it when the column is first decoded and later rows
    // reuse it.
    m_codecs.resize(m_columns->size());
    m_row.assign(rowLength, 0);
    // Must be false, and the buffer sized, before Next, which does nothing at the end of the set
    // and fetches straight into the buffer.
    m_eof = false;
    Next();
}

// The source is left at its end and without a cursor, so destroying it closes nothing. A Field
// taken before the move still points to the source, not to the new set.
ResultSet::ResultSet(ResultSet&& other) noexcept
    : m_attachment(other.m_attachment), m_transaction(other.m_transaction),
      m_ownTransaction(std::move(other.m_ownTransaction)), m_statement(std::move(other.m_statement)),
      m_cursor(std::move(other.m_cursor)), m_metadata(std::move(other.m_metadata)),
      m_columns(std::move(other.m_columns)), m_row(std::move(other.m_row)),
      m_codecs(std::move(other.m_codecs)), m_eof(std::exchange(other.m_eof, true)) {}

// Destroying the set commits its own transaction if still active. A failure is swallowed because
// an exception leaving a destructor ends the program; call Close directly to learn of it.
ResultSet::~ResultSet() {
    try {
        Close();
    } catch (...) {
        // The cursor's resources go with their handles; an own transaction rolls back with its own.
    }
}

void ResultSet::Next() {
    if (m_eof || !m_cursor)
        return;
    int result = Call([&](auto* status) { return m_cursor->fetchNext(status, m_row.data()); });
    m_eof = result != Firebird::IStatus::RESULT_OK;
}

void ResultSet::Close() {
    m_eof = true;
    if (m_cursor) {
        // Moved to a local first, so a second Close finds no cursor. A successful close has
        // released the object, hence Forget; otherwise the local releases it.
        InterfaceRef<Firebird::IResultSet> cursor = std::move(m_cursor);
        Call([&](auto* status) { cursor->close(status); });
        cursor.Forget();
    }
    m_statement.Reset();
    if (m_ownTransaction) {
        // The cursor and the statement handle are gone by now, so the commit finds nothing of this
        // set open. A borrowed transaction is left to its owner, and one already ended is not
        // committed again.
        std::unique_ptr<Transaction> own = std::move(m_ownTransaction);
        if (own->IsActive())
            own->Commit();
    }
}

Field ResultSet::Fields(size_t index) const {
    if (index >= m_columns->size())
        throw std::out_of_range("Il campo numero " + std::to_string(index) + " non esiste");
    return Field(*this, index);
}

int ResultSet::FindField(std::string_view name) const {
    for (size_t i = 0; i < m_columns->size(); ++i) {
        const std::string& candidate = (*m_columns)[i].name;
        // Case is ignored, and comparing sizes first keeps "ID" from matching "ID2". With
        // duplicate names the first column wins.
        if (candidate.size() == name.size() && strncasecmp(candidate.data(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

Field ResultSet::FieldByName(std::string_view name) const {
    int index = FindField(name);
    if (index < 0)
        throw std::invalid_argument("Campo " + std::string(name) + " non trovato");
    return Field(*this, static_cast<size_t>(index));
}

const TextCodec& ResultSet::CodecOf(size_t index) const {
    if (!m_codecs[index])
        m_codecs[index] = TextCodec::ForCharSet((*m_columns)[index].charSet);
    return *m_codecs[index];
}

Firebird::IAttachment* ResultSet::RawAttachment() const {
    return m_attachment->Raw();
}

} // namespace platform::firebird
