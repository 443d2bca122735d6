/*
 * Knows no alias, so MigrateLegacyAlias returns before touching an alias file.
 */
#include "database/LegacyAliasSource.h"

std::optional<NameValueList> NoLegacyAliases::FindStoredAlias(const std::string&) {
    return std::nullopt;
}
