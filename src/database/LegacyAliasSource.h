#pragma once

#include "common/NameValueList.h"

#include <optional>
#include <string>

// The alias definitions that older installations kept in the configuration of the legacy
// database engine the suite once used. Only the stored, machine-wide definitions count: an
// implementation over an engine with configuration modes reads the persistent ones and leaves
// the engine's mode as it found it on every path, errors included.
class LegacyAliasSource {
public:
    virtual ~LegacyAliasSource() = default;

    // The alias's stored parameters ("SERVER NAME", "BLOB SIZE", "BLOBS TO CACHE", "SQLDIALECT",
    // ...), nothing when the engine does not know the alias. Raises RinnovoError when the
    // engine itself fails.
    virtual std::optional<NameValueList> FindStoredAlias(const std::string& alias) = 0;
};

// This platform never carried the legacy engine, so there is no alias to find.
class NoLegacyAliases : public LegacyAliasSource {
public:
    std::optional<NameValueList> FindStoredAlias(const std::string& alias) override;
};
