// The transfer files of the reference data come from outside: any bytes read into a table or
// raise the project's error, and what a table of the suite's writer holds (texts, integers,
// booleans, nulls, in every version and build of the writer) reads back as it was written.
#include "FuzzSupport.h"
#include "common/RinnovoError.h"
#include "refdata/TransferFileReader.h"
#include "support/TransferFileWriter.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// A text the writer of an older build can hold: Windows-1252 letters.
std::string Text(FuzzedDataProvider& input) {
    static const char* const pieces[] = {"a", "Z", "0", " ", ",", "'", "\"", "è", "à", "€", "\r\n", ";"};
    std::string text;
    for (int n = input.ConsumeIntegralInRange(0, 12); n > 0; --n)
        text += pieces[input.ConsumeIntegralInRange<size_t>(0, std::size(pieces) - 1)];
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Any bytes: a table, or the reader's own error.
    try {
        TransferFileData read = ReadTransferFile({reinterpret_cast<const char*>(data), size}, {});
        for (const TRecordValues& record : read.records)
            Expect(record.size() == read.fields.size(), "ogni riga ha un valore per campo");
    } catch (const RinnovoError&) {
    }

    // A table the writer makes reads back as it was.
    FuzzedDataProvider input(data, size);
    TFieldDefs fields = {{"CODICE", TFieldType::ftInteger, 0},
                         {"NOME", TFieldType::ftString, 40},
                         {"ATTIVO", TFieldType::ftBoolean, 0}};
    std::vector<TRecordValues> rows;
    for (int n = input.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        TRecordValues row;
        row.push_back(input.ConsumeBool() ? FieldValue{}
                                          : FieldValue{int64_t(input.ConsumeIntegral<int32_t>())});
        row.push_back(input.ConsumeBool() ? FieldValue{} : FieldValue{Text(input)});
        row.push_back(input.ConsumeBool() ? FieldValue{} : FieldValue{input.ConsumeBool()});
        rows.push_back(row);
    }
    TransferWriterOptions options;
    options.version = input.ConsumeBool() ? 400 : 251;
    options.unicode = input.ConsumeBool();
    options.typeHeader = input.ConsumeBool();
    options.nullFlags = input.ConsumeBool();
    options.perRecordLists = options.nullFlags || input.ConsumeBool();
    if (!options.nullFlags)
        for (TRecordValues& row : rows) // a writer without null flags writes every value
            for (size_t i = 0; i < row.size(); ++i)
                if (IsNull(row[i]))
                    row[i] = i == 0   ? FieldValue{int64_t(0)}
                             : i == 1 ? FieldValue{std::string()}
                                      : FieldValue{false};
    std::string bytes = TransferFileBytes(fields, PlainRows(rows), options);
    TransferFileData read = ReadTransferFile(bytes, {});
    Expect(read.records.size() == rows.size(), "si rileggono tutte le righe scritte");
    for (size_t r = 0; r < rows.size() && r < read.records.size(); ++r)
        for (size_t f = 0; f < fields.size(); ++f) {
            const FieldValue& written = rows[r][f];
            const FieldValue& got = read.records[r][f];
            bool same = written == got || (IsNull(written) && IsNull(got)) ||
                        (!options.nullFlags && f == 1 && std::get_if<std::string>(&written) &&
                         std::get<std::string>(written).empty() && IsNull(got));
            Expect(same, [&] {
                return "il valore del campo " + fields[f].name + " della riga " + std::to_string(r) +
                       " si rilegge com'era scritto";
            });
        }
    return 0;
}
