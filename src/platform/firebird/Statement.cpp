/*
 * Prepares SQL text on the server, binds its parameters and runs it, either to completion or as an
 * open cursor. Setting the lines maps each parameter position to a value slot. Execute and Open
 * then follow the same path: obtain a transaction, prepare if no handle is held, gather the values
 * by position, build the input message and call the server. The handle, its metadata and the
 * column description outlive a run and are dropped together when the lines change or the object is
 * destroyed. The attachment is held by reference and must outlive the statement.
 */
#include "platform/firebird/Statement.h"

#include "platform/firebird/Attachment.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/InputMessage.h"
#include "platform/firebird/NamedParameters.h"
#include "platform/firebird/Transaction.h"

#include <memory>
#include <stdexcept>
#include <strings.h>

namespace platform::firebird {
namespace {

// The sizes are compared first because a view need not end in a null, and so that ID does not
// match the start of IDX.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsTransactionControl(unsigned type) {
    return type == isc_info_sql_stmt_start_trans || type == isc_info_sql_stmt_commit ||
           type == isc_info_sql_stmt_rollback;
}

bool IsQuery(unsigned type) {
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

} // namespace

Statement::Statement(Attachment& attachment, ParamStyle style) : m_attachment(attachment), m_style(style) {}

Statement::Statement(Attachment& attachment, std::vector<std::string> lines, ParamStyle style)
    : m_attachment(attachment), m_style(style) {
    SetLines(std::move(lines));
}

Statement::~Statement() {
    Unprepare();
}

void Statement::SetLines(std::vector<std::string> lines) {
    // The handle and layouts describe the old text, so they go before it does; the next run
    // prepares afresh.
    Unprepare();
    m_lines = std::move(lines);
    m_positionNames.clear();
    m_positionValues.clear();
    m_paramNames.clear();
    m_values.clear();
    if (m_style == ParamStyle::None) {
        // With no position names recorded, Prepare will accept this text only if the server finds
        // no parameters in it.
        m_sql = Text();
        return;
    }
    PositionalStatement positional = ReplaceNamedParameters(Text());
    m_sql = std::move(positional.text);
    m_positionNames = std::move(positional.names);
    for (const std::string& name : m_positionNames) {
        // An index equal to the size of m_paramNames means "not found yet". The names ID, NAME, id
        // give the positions 0, 1, 0 and two values. An empty name gets NoName, which differs from
        // the size, so it skips both the search and the insertion and fails later in
        // PositionValues.
        size_t index = name.empty() ? NoName : m_paramNames.size();
        for (size_t i = 0; i < m_paramNames.size() && index == m_paramNames.size(); ++i)
            if (SameName(m_paramNames[i], name))
                index = i;
        if (index == m_paramNames.size())
            m_paramNames.push_back(name);
        m_positionValues.push_back(index);
    }
    // Sized once after the loop, so m_values runs parallel to m_paramNames with each value
    // unbound.
    m_values.resize(m_paramNames.size());
}

std::string Statement::Text() const {
    std::string text;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += m_lines[i];
    }
    return text;
}

ParamValue& Statement::Param(std::string_view name) {
    for (size_t i = 0; i < m_paramNames.size(); ++i)
        if (SameName(m_paramNames[i], name))
            return m_values[i];
    throw std::invalid_argument("Parametro " + std::string(name) + " non presente nell'istruzione");
}

uint64_t Statement::RowsAffected() const {
    // Open clears m_executed, so after opening a cursor the answer is 0 and not the count of an
    // earlier Execute.
    if (!m_executed || !m_statement)
        return 0;
    return Call([&](auto* status) { return m_statement->getAffectedRecords(status); });
}

void Statement::Unprepare() noexcept {
    m_executed = false;
    m_inputLayout = {};
    m_outputColumns.reset();
    m_outputLength = 0;
    m_inputMetadata.Reset();
    m_outputMetadata.Reset();
    // A successful free also gives up the reference, so the pointer is forgotten without a
    // release; releasing it again would touch a dead interface. When free fails the reference is
    // still held and Reset releases it. Errors are swallowed because the destructor comes through
    // here.
    if (m_statement && CallQuietly([&](auto* status) { m_statement->free(status); }))
        m_statement.Forget();
    m_statement.Reset();
}

void Statement::Prepare(Firebird::ITransaction* transaction) {
    // A held handle is reused whatever transaction is passed, so the transaction matters here only
    // on the first run after new lines.
    if (m_statement)
        return;
    // Encoding may throw for characters the connection's character set lacks, before the server is
    // asked anything. The length sent is that of the encoded bytes.
    std::string sql = m_attachment.Codec().Encode(m_sql);
    Firebird::IAttachment* attachment = m_attachment.Raw();
    unsigned dialect = static_cast<unsigned>(m_attachment.Dialect());
    InterfaceRef<Firebird::IStatement> statement(Call([&](auto* status) {
        return attachment->prepare(status, transaction, static_cast<unsigned>(sql.size()), sql.data(),
                                   dialect, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    }));
    // The type is known only after the server has parsed the text, so refusal comes here, while
    // the handle is still a local that releases itself.
    unsigned type = Call([&](auto* status) { return statement->getType(status); });
    if (IsTransactionControl(type))
        throw std::invalid_argument("COMMIT, ROLLBACK e SET TRANSACTION non si eseguono come istruzioni: la "
                                    "transazione la conduce il programma");
    InterfaceRef<Firebird::IMessageMetadata> input(
        Call([&](auto* status) { return statement->getInputMetadata(status); }));
    InterfaceRef<Firebird::IMessageMetadata> output(
        Call([&](auto* status) { return statement->getOutputMetadata(status); }));
    unsigned count = Call([&](auto* status) { return input->getCount(status); });
    // Values are matched to the server's parameters purely by position, so the two counts must
    // agree before anything is bound.
    if (count != m_positionNames.size())
        throw std::invalid_argument("L'istruzione ha " + std::to_string(count) + " parametri, " +
                                    std::to_string(m_positionNames.size()) + " con nome");
    m_outputColumns = std::make_shared<const std::vector<Column>>(DescribeColumns(output.Get()));
    m_outputLength =
        m_outputColumns->empty() ? 0 : Call([&](auto* status) { return output->getMessageLength(status); });
    // m_statement marks the statement as prepared, so it is set only once each call that can fail
    // has succeeded; after a failure the next run starts over.
    m_statement = std::move(statement);
    m_inputMetadata = std::move(input);
    m_outputMetadata = std::move(output);
    m_type = type;
}

const std::vector<const ParamValue*>& Statement::PositionValues() {
    // The vector is a member so that repeated runs reuse its storage. Its pointers lead into
    // m_values and hold until SetLines rebuilds that; a name used twice yields the same pointer
    // twice.
    std::vector<const ParamValue*>& values = m_boundValues;
    values.clear();
    for (size_t position = 0; position < m_positionNames.size(); ++position) {
        const std::string& name = m_positionNames[position];
        size_t index = m_positionValues[position];
        const ParamValue* value = index == NoName ? nullptr : &m_values[index];
        if (!value || !value->IsBound())
            throw std::invalid_argument(name.empty()
                                            ? std::string("Un parametro \"?\" dell'istruzione non ha nome")
                                            : "Nessun valore per il parametro " + name);
        values.push_back(value);
    }
    return values;
}

void Statement::Execute(Transaction* transaction) {
    // Stays empty when the caller supplies a transaction, and then nothing here commits. Otherwise
    // an exception below leaves through this owner without reaching Commit.
    std::unique_ptr<Transaction> own;
    if (!transaction) {
        own = std::make_unique<Transaction>(m_attachment);
        transaction = own.get();
    }
    Firebird::ITransaction* raw = transaction->Raw();
    Prepare(raw);
    // A run that throws from here on leaves the flag false, so RowsAffected reports 0.
    m_executed = false;
    InputMessage input(m_inputMetadata.Get(), PositionValues(), m_attachment.Raw(), raw, m_inputLayout);
    if (IsQuery(m_type)) {
        InterfaceRef<Firebird::IResultSet> cursor(Call([&](auto* status) {
            return m_statement->openCursor(status, raw, input.Metadata(), input.Buffer(), nullptr, 0);
        }));
        // The query is opened and closed without fetching a row. A successful close consumes the
        // reference, hence Forget; if close throws, the cursor's destructor still releases it.
        Call([&](auto* status) { cursor->close(status); });
        cursor.Forget();
    } else {
        // Outputs (EXECUTE PROCEDURE, RETURNING) are read and dropped: a caller wanting them opens the
        // statement.
        bool outputs = !m_outputColumns->empty();
        std::vector<unsigned char> output(m_outputLength);
        Call([&](auto* status) {
            m_statement->execute(status, raw, input.Metadata(), input.Buffer(),
                                 outputs ? m_outputMetadata.Get() : nullptr,
                                 outputs ? output.data() : nullptr);
        });
    }
    m_executed = true;
    if (own)
        own->Commit();
}

ResultSet Statement::Open(Transaction* transaction) {
    std::unique_ptr<Transaction> own;
    if (!transaction) {
        own = std::make_unique<Transaction>(m_attachment);
        transaction = own.get();
    }
    Firebird::ITransaction* raw = transaction->Raw();
    Prepare(raw);
    m_executed = false;
    InputMessage input(m_inputMetadata.Get(), PositionValues(), m_attachment.Raw(), raw, m_inputLayout);
    InterfaceRef<Firebird::IResultSet> cursor(Call([&](auto* status) {
        return m_statement->openCursor(status, raw, input.Metadata(), input.Buffer(), m_outputMetadata.Get(),
                                       0);
    }));
    // The result set gets references of its own to the statement and the metadata. InterfaceRef
    // takes over a reference without adding one, so each needs an addRef first, or both owners
    // would release the same one.
    m_statement->addRef();
    m_outputMetadata->addRef();
    // Moving own into the result set keeps a private transaction alive while rows are read; raw
    // stays valid because the Transaction object itself does not move.
    return ResultSet(m_attachment, raw, std::move(own), InterfaceRef<Firebird::IStatement>(m_statement.Get()),
                     std::move(cursor), InterfaceRef<Firebird::IMessageMetadata>(m_outputMetadata.Get()),
                     m_outputColumns, m_outputLength);
}

} // namespace platform::firebird
