#pragma once

#include "common/ReleaseManifest.h"

#include <cstdint>
#include <string>
#include <vector>

// The manifest of a release folder as the maker publishes it under "/Updates/Velmar": every
// regular file below it (a link to a file counts as the file) by its path relative to the
// folder, with its size and SHA-256, and the levels of its "Release.txt". Left out: names that
// begin with "." (temporary files, which the server does not list), "_busy.inf" at the top
// (there only while the server is being updated), the manifest and its signature, and the chain of
// signing keys "Release.keys" (read before the manifest, standing on its own signatures).
// Raises RinnovoError when the folder or a file cannot be read, "Release.txt" is missing, or two
// names differ only in case (the updater could not tell them apart). What is left out for
// another reason (a linked folder, a device) goes into `warnings`.
ReleaseManifest ManifestOfFolder(const std::string& folder, int64_t madeAt,
                                 std::vector<std::string>& warnings);
