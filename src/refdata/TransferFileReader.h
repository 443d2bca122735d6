#pragma once

#include "refdata/FieldDefs.h"
#include "refdata/TNRAMTable.h"
#include "refdata/TransferStreamFormat.h"

#include <string_view>
#include <vector>

// What a transfer file holds: its fields and its rows, values as the in-memory tables keep them
// (texts in UTF-8, binary contents as their bytes, dates as days since 30 December 1899).
struct TransferFileData {
    int version = 0; // 100 for a file that states none
    TFieldDefs fields;
    std::vector<TRecordValues> records;
};

// Reads the in-memory dataset's binary stream format, versions 1.xx to 4.00 (files 100 to 400):
// field and index definitions, the optional data-type header, and the rows (deleted rows and
// older versions of a row are left out). The writer's build is not stated in the file, so each
// string is decoded by its own tag, and when the file does not read as its version says, the
// layouts of the writer's compatibility builds (no null flags; no per-record lists) are tried.
// Raises RinnovoError naming the first fault and its byte offset: a truncated file, another
// signature, a version above 400, an unknown field type, a text that does not convert, bytes
// after the end.
TransferFileData ReadTransferFile(std::string_view bytes, const TransferStreamFormat& format);
