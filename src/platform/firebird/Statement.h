#pragma once

#include "platform/firebird/InputMessage.h"
#include "platform/firebird/InterfaceRef.h"
#include "platform/firebird/ParamValue.h"
#include "platform/firebird/ResultSet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::firebird {

class Attachment;
class Transaction;

// Whether ":NAME" in the code of a statement marks a parameter. With None the text goes to the
// server as it stands, colons and all (scripts and PSQL bodies use ":" for their own variables).
enum class ParamStyle { None, Named };

// A statement whose text is a list of lines, prepared on first use and kept prepared until the
// lines change. Run without a transaction, it runs in one of its own: committed when it
// succeeds (for a query: when its result set closes), rolled back when it fails. Statements
// that end or start transactions are refused: the caller's transaction must stay in its hands.
class Statement {
public:
    explicit Statement(Attachment& attachment, ParamStyle style = ParamStyle::None);
    Statement(Attachment& attachment, std::vector<std::string> lines, ParamStyle style = ParamStyle::None);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // New text: the statement is prepared again and its parameters start without values.
    void SetLines(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return m_lines; }
    // The lines joined with CR LF, as the suite's own tools send them.
    std::string Text() const;

    // Distinct parameter names in order of first use; a name used twice carries one value.
    const std::vector<std::string>& ParamNames() const { return m_paramNames; }
    // Matched without regard to case; raises std::invalid_argument for a name the text lacks.
    ParamValue& Param(std::string_view name);
    // The parameter named ParamNames()[index], without a search by name.
    ParamValue& ParamAt(size_t index) { return m_values.at(index); }

    // Runs the statement; every parameter must have a value (SetNull for none).
    void Execute(Transaction* transaction = nullptr);
    ResultSet Open(Transaction* transaction = nullptr);
    // Rows changed by the last Execute; asked of the server only when wanted.
    uint64_t RowsAffected() const;

private:
    void Unprepare() noexcept;
    void Prepare(Firebird::ITransaction* transaction);
    // The value of each position, gathered in m_boundValues; raises for one without a value.
    const std::vector<const ParamValue*>& PositionValues();

    Attachment& m_attachment;
    ParamStyle m_style;
    std::vector<std::string> m_lines;
    std::string m_sql;
    std::vector<std::string> m_positionNames;
    // The index into m_values of each position's parameter; NoName for a "?" without one.
    static constexpr size_t NoName = static_cast<size_t>(-1);
    std::vector<size_t> m_positionValues;
    std::vector<std::string> m_paramNames;
    std::vector<ParamValue> m_values;
    std::vector<const ParamValue*> m_boundValues;
    InterfaceRef<Firebird::IStatement> m_statement;
    InterfaceRef<Firebird::IMessageMetadata> m_inputMetadata;
    InterfaceRef<Firebird::IMessageMetadata> m_outputMetadata;
    InputLayout m_inputLayout;
    // The output message, described once when the statement is prepared and shared with every
    // result set it opens.
    std::shared_ptr<const std::vector<Column>> m_outputColumns;
    unsigned m_outputLength = 0;
    unsigned m_type = 0;
    bool m_executed = false;
};

} // namespace platform::firebird
