/*
 * Builds a Firebird database file from the fixtures in a temporary folder and opens embedded
 * connections to it, with a one-value query for checks.
 */
#include "support/TestDatabase.h"

#include "platform/firebird/Statement.h"

// The path comes from m_dir, which must therefore stay declared before m_path.
TestDatabase::TestDatabase(const FixtureOptions& options)
    : m_path(m_dir.File("test.fdb")), m_options(options) {
    BuildTestDatabase(m_path, "SYSDBA", "", m_options);
}

platform::firebird::ConnectParams TestDatabase::Params() const {
    return {m_path, "SYSDBA", "", m_options.dialect, m_options.charSet};
}

std::unique_ptr<platform::firebird::Attachment> TestDatabase::Attach() const {
    return platform::firebird::Attachment::Attach(Params());
}

std::string QueryText(platform::firebird::Attachment& attachment, const std::string& sql) {
    platform::firebird::Statement statement(attachment, {sql});
    platform::firebird::ResultSet result = statement.Open();
    return result.Fields(0).AsText();
}
