#pragma once

#include "database/AliasFiles.h"
#include "database/LegacyAliasSource.h"

#include <string>

// Copies an alias still defined in the legacy engine's configuration into the ordinary alias
// file, so that from then on the alias file is what counts. The alias's section gets "Type",
// "SERVER NAME" (split and joined again), "BLOB SIZE", "BLOBS TO CACHE" and "SQLDIALECT",
// overwriting those keys and keeping everything else of the file; nothing else of the legacy
// definition is copied. True when the alias was copied or is temporary (those are left alone),
// false when the legacy configuration does not know it. Raises RinnovoError when the source
// fails or the alias file cannot be read or written; the file is then left as it was.
[[nodiscard]] bool MigrateLegacyAlias(const AliasFolders& folders, LegacyAliasSource& source,
                                      const std::string& alias);

// The start-up's migration: each alias of the comma text, from the last to the first, then the
// suite's common data alias "NOLVOCOMMONDATA".
void MigrateConfiguredAliases(const AliasFolders& folders, LegacyAliasSource& source,
                              const std::string& configuredAliases);
