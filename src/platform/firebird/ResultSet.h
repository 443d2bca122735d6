#pragma once

#include "platform/firebird/FieldValue.h"
#include "platform/firebird/InterfaceRef.h"
#include "platform/firebird/TextCodec.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::firebird {

class Attachment;
class ResultSet;
class Transaction;

enum class FieldKind { Text, Integer, Numeric, Float, DateTime, Date, Time, Boolean, TextBlob, Blob, Other };

// One field of the current row. A null reads as empty text, 0 and the zero date.
class Field {
public:
    const std::string& Name() const;
    FieldKind Kind() const;
    // Characters a CHAR or VARCHAR holds; 0 for other types.
    unsigned Size() const;
    bool IsNull() const;

    // Text in UTF-8; numbers and dates in a fixed form ("-12.50", "2024-03-15 10:30:00"); a text
    // blob's content, a binary blob's bytes.
    std::string AsText() const;
    // Raise std::runtime_error when the value is no whole number or does not fit.
    int32_t AsInt32() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    // Days since 30 December 1899.
    double AsDateTime() const;
    // The bytes as stored: a blob's content, a text in its character set.
    std::string AsBytes() const;
    // A blob's content written to `out` in pieces.
    void ReadBlob(std::ostream& out) const;

private:
    friend class ResultSet;
    Field(const ResultSet& set, size_t index) : m_set(&set), m_index(index) {}
    const Column& Info() const;
    const unsigned char* Row() const;
    std::string DecodedText() const;

    const ResultSet* m_set;
    size_t m_index;
};

// An open cursor, positioned on its first row (or at the end when there is none). It holds the
// transaction it reads in; one started for it alone is committed when it closes.
class ResultSet {
public:
    ResultSet(ResultSet&&) noexcept;
    ResultSet& operator=(ResultSet&&) = delete;
    ~ResultSet();

    bool Eof() const { return m_eof; }
    void Next();
    void Close();

    size_t FieldCount() const { return m_columns->size(); }
    Field Fields(size_t index) const;
    // Matched without regard to case; raises std::invalid_argument when there is none.
    Field FieldByName(std::string_view name) const;
    // The index of the field, or -1.
    int FindField(std::string_view name) const;

private:
    friend class Field;
    friend class Statement;

    // `columns` and `rowLength` describe `metadata`; the statement describes it once for all its
    // result sets.
    ResultSet(Attachment& attachment, Firebird::ITransaction* transaction, std::unique_ptr<Transaction> own,
              InterfaceRef<Firebird::IStatement> statement, InterfaceRef<Firebird::IResultSet> cursor,
              InterfaceRef<Firebird::IMessageMetadata> metadata,
              std::shared_ptr<const std::vector<Column>> columns, unsigned rowLength);
    const TextCodec& CodecOf(size_t index) const;
    Firebird::IAttachment* RawAttachment() const;

    Attachment* m_attachment;
    Firebird::ITransaction* m_transaction;
    std::unique_ptr<Transaction> m_ownTransaction;
    InterfaceRef<Firebird::IStatement> m_statement;
    InterfaceRef<Firebird::IResultSet> m_cursor;
    InterfaceRef<Firebird::IMessageMetadata> m_metadata;
    std::shared_ptr<const std::vector<Column>> m_columns;
    std::vector<unsigned char> m_row;
    mutable std::vector<std::optional<TextCodec>> m_codecs;
    bool m_eof = true;
};

} // namespace platform::firebird
