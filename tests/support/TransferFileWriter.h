#pragma once

#include "refdata/FieldDefs.h"
#include "refdata/TNRAMTable.h"

#include <string>
#include <vector>

// Writes transfer files in the suite's in-memory dataset stream format, as the suite's tools
// do, for fixtures: written from the byte layout, independently of the program's
// reader, with switches for the variants different builds of the writer produce.
struct TransferWriterOptions {
    // 251 (stream format 3.00) or 400 (4.00); 100 writes no version and the 1.xx layout.
    int version = 400;
    // Unicode: a writer built with a Unicode compiler (ASCII under the short tags, other text as
    // UTF-8, or UTF-16 when that is not shorter, an empty text as an empty UTF-16 string).
    // Otherwise Windows-1252 bytes, as older builds write them.
    bool unicode = false;
    bool typeHeader = true;
    // Off: the compatibility builds that leave out null flags (records then carry every value)
    // and, with perRecordLists off too, the list around each record.
    bool nullFlags = true;
    bool perRecordLists = true;
    // Floats as 8-byte doubles instead of 10-byte extended numbers.
    bool doubleFloats = false;
    // strftime conversions for SQL timestamps; the time part is left out at midnight.
    std::string timestampDateFormat = "%d/%m/%Y";
    std::string timestampTimeFormat = "%H:%M:%S";
    // Before the decimals of FMT BCD texts (version 251).
    char decimalSeparator = ',';
};

struct TransferIndexDef {
    std::string name;
    std::string fields; // separated by ";"
    bool unique = false;
};

// A row as written: its values (texts in UTF-8, blobs as bytes, dates as days since 30 December
// 1899), its update status (0 unmodified ... 3 deleted) and older versions written after it.
struct TransferRow {
    TRecordValues values;
    int updateStatus = 0;
    std::vector<TRecordValues> olderVersions = {};
};

std::string TransferFileBytes(const TFieldDefs& fields, const std::vector<TransferRow>& rows,
                              const TransferWriterOptions& options = {},
                              const std::vector<TransferIndexDef>& indexes = {});

// Rows with status 0 and no older versions.
std::vector<TransferRow> PlainRows(const std::vector<TRecordValues>& values);

void WriteTransferFile(const std::string& path, const TFieldDefs& fields,
                       const std::vector<TransferRow>& rows, const TransferWriterOptions& options = {});

// The 10 bytes of an x87 80-bit extended number.
std::string ExtendedBytes(double value);
