#pragma once

#include "fixtures/FixtureDatabase.h"
#include "platform/firebird/Attachment.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

// A throwaway database for one test: a file of its own, built from the fixtures through the
// embedded engine, removed with its folder at the end.
class TestDatabase {
public:
    explicit TestDatabase(const FixtureOptions& options = {});

    // The absolute path, also the embedded connection string.
    const std::string& Path() const { return m_path; }
    // Embedded: user SYSDBA, no password (the engine checks none), the fixture's dialect and
    // character set.
    platform::firebird::ConnectParams Params() const;
    std::unique_ptr<platform::firebird::Attachment> Attach() const;

private:
    TempDir m_dir;
    std::string m_path;
    FixtureOptions m_options;
};

// The first field of the first row of a query run in a transaction of its own, as text ("" when
// there is no row); for checking what a test stored.
std::string QueryText(platform::firebird::Attachment& attachment, const std::string& sql);
