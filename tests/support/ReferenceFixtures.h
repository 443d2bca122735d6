#pragma once

#include "refdata/FieldDefs.h"
#include "refdata/TNRAMTable.h"
#include "support/TransferFileWriter.h"

#include <string>
#include <utility>
#include <vector>

// A few rows of the suite's reference data, shaped as its transfer files: provinces ("TB06.cache"),
// municipalities ("TB05.cache") and the field dictionary ("SYTC.cache"), and the archives the update
// server publishes them in ("TABCOMUNI.TRZ", "INDICT.TRZ": zip archives, as the sandbox's
// decompressor reads them).
struct ReferenceTable {
    TFieldDefs fields;
    std::vector<TRecordValues> rows;
    // How the suite's tool wrote the file.
    TransferWriterOptions writer;
};

ReferenceTable SampleProvinces();
ReferenceTable SampleMunicipalities();
ReferenceTable SampleDictionary();

std::string TransferFileOf(const ReferenceTable& table);

// A zip archive of the entries (name, bytes), stored under their names.
void WriteZipArchive(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries);

// "TABCOMUNI.TRZ" with "TB06.cache" and "TB05.cache", and "INDICT.TRZ" with "SYTC.cache", made in `folder`.
void WriteSampleReferenceArchives(const std::string& folder);
