/*
 * Checks that the bytes of a binary table stream turn into the right version, field definitions
 * and record values. Most tests let the support writer produce the bytes, sometimes patch them,
 * and compare what ReadTransferFile returns with what was written. A worked example spelled out
 * byte by byte ties both sides to the format, since a reader and writer checked only against each
 * other could share a mistake. Bad input must raise an error that begins with the byte position.
 */
#include "refdata/TransferFileReader.h"

#include "common/DateTime.h"
#include "common/RinnovoError.h"
#include "support/ErrorText.h"
#include "support/TransferFileWriter.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using enum TFieldType;

// Reads two digits and skips one separator per step, so "06 02 " gives two bytes. Literals joined
// over several lines must each end in a space, or the step of three falls out of line with the
// digits.
std::string Hex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// A two-field table as a Delphi 7 build of the suite's tool writes it (138 bytes).
const std::string WorkedExample =
    Hex("54 50 46 30 03 90 01 01 06 02 49 44 06 07 49 6E 74 65 67 65 72 02 00 06 02 49 44 06 00 02 0A 08 08 "
        "06 04 44 61 74 61 06 00 06 04 4E 41 4D 45 06 06 53 74 72 69 6E 67 02 0A 06 04 4E 41 4D 45 06 00 02 "
        "0A 08 08 06 04 44 61 74 61 06 00 00 01 06 06 49 44 58 5F 49 44 06 02 49 44 06 06 49 44 58 5F 49 44 "
        "08 08 08 09 00 01 02 02 02 03 02 01 00 01 01 02 00 08 02 01 08 06 05 41 6C 69 63 65 00 01 02 00 08 "
        "03 2C 01 09 00 00 ");

// The order of the fields is the order of the values in AllKindsRows; a kind added here needs a
// value in each row there.
const TFieldDefs AllKinds = {
    {"ID", ftInteger},     {"NAME", ftString, 20}, {"NOTE", ftMemo},        {"DATA", ftBlob},
    {"WHEN", ftDateTime},  {"STAMP", ftTimeStamp}, {"AMOUNT", ftFMTBcd, 2}, {"PRICE", ftFloat},
    {"SMALL", ftSmallint}, {"BIG", ftLargeint},    {"FLAG", ftBoolean},     {"WIDE", ftWideString, 10},
    {"CUR", ftCurrency},   {"DAY", ftDate},
};

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

std::vector<TRecordValues> AllKindsRows(bool withNulls) {
    // 300 characters do not fit a length held in one byte, which forces a longer text form. The
    // text goes into NAME, of size 20, and is expected back whole: the reader does not cut to the
    // field size.
    std::string longText(300, 'x');
    // The second row holds dates before 30 December 1899, day zero of TDateTime, so their values
    // are negative. It also has empty texts, which must come back as empty and not as null.
    std::vector<TRecordValues> rows = {
        {std::int64_t{1}, std::string("Città di Forlì €"), std::string("prima riga\r\nseconda riga\r\n"),
         std::string("\x00\x81\xFF\x80zip", 7), At(2013, 5, 1, 12), At(2013, 5, 1, 12, 34, 56), 1234.56, 0.1,
         std::int64_t{-300}, std::int64_t{1234567890123}, true, std::string("Ünï"), 12.3456, At(2024, 2, 29)},
        {std::int64_t{100000}, longText, std::string(), std::string(), At(1899, 12, 29, 6), At(1999, 12, 31),
         -0.5, -2.25, std::int64_t{7}, std::int64_t{-1}, false, std::string("a"), -1.0, At(1850, 3, 1)},
    };
    if (withNulls)
        rows.push_back({std::int64_t{3}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}});
    return rows;
}

void ExpectSameFields(const TFieldDefs& read, const TFieldDefs& written, const std::string& what) {
    // ASSERT_EQ leaves the helper on a different count, so the loop never indexes past the shorter
    // list.
    ASSERT_EQ(read.size(), written.size()) << what;
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, written[i].name) << what;
        EXPECT_EQ(read[i].dataType, written[i].dataType) << what << " " << read[i].name;
        EXPECT_EQ(read[i].size, written[i].size) << what << " " << read[i].name;
    }
}

// The inner loop runs over AllKinds, so this suits only records with exactly those fields.
void ExpectSameRows(const std::vector<TRecordValues>& read, const std::vector<TRecordValues>& written,
                    const std::string& what) {
    ASSERT_EQ(read.size(), written.size()) << what;
    for (size_t r = 0; r < read.size(); ++r)
        for (size_t f = 0; f < AllKinds.size(); ++f)
            EXPECT_EQ(read[r][f], written[r][f]) << what << ": row " << r + 1 << ", " << AllKinds[f].name;
}

} // namespace

TEST(TransferFileReader, ReadsTheWorkedExampleOfTheFormat) {
    TransferFileData data = ReadTransferFile(WorkedExample, {});
    EXPECT_EQ(data.version, 400);
    ExpectSameFields(data.fields, {{"ID", ftInteger}, {"NAME", ftString, 10}}, "example");
    ASSERT_EQ(data.records.size(), 2u);
    EXPECT_EQ(data.records[0], (TRecordValues{std::int64_t{1}, std::string("Alice")}));
    // ID 300 takes two bytes, low byte first: 2C 01 is 0x012C. The NAME flagged as null must come
    // back as no value, not as an empty text.
    EXPECT_EQ(data.records[1], (TRecordValues{std::int64_t{300}, std::monostate()}));

    // The fixtures' writer makes the very same bytes.
    EXPECT_EQ(TransferFileBytes({{"ID", ftInteger}, {"NAME", ftString, 10}},
                                PlainRows({{std::int64_t{1}, std::string("Alice")}, {std::int64_t{300}, {}}}),
                                {}, {{"IDX_ID", "ID", true}}),
              WorkedExample);
    // The ten bytes run from low to high: eight of mantissa, then two of sign and exponent. 1.5
    // has mantissa C0 at the top and exponent 3FFF, for 2 to the power 0. -2.25 is -1.125 times 2,
    // so the mantissa is 90 and the exponent 4000 with the sign bit set, C000.
    EXPECT_EQ(ExtendedBytes(1.5), Hex("00 00 00 00 00 00 00 C0 FF 3F "));
    EXPECT_EQ(ExtendedBytes(-2.25), Hex("00 00 00 00 00 00 00 90 00 C0 "));
    EXPECT_EQ(ExtendedBytes(41395.5), Hex("00 00 00 00 00 80 B3 A1 0E 40 "));
}

TEST(TransferFileReader, EveryWriterBuildAndVersionGivesTheSameTable) {
    struct Case {
        const char* what;
        TransferWriterOptions options;
        bool nullsSurvive;
    };
    const Case cases[] = {
        {"4.00, code page", {}, true},
        {"4.00, Unicode build", {.unicode = true}, true},
        {"3.00, code page", {.version = 251}, true},
        {"3.00, Unicode build", {.version = 251, .unicode = true}, true},
        {"no type header", {.typeHeader = false}, true},
        {"8-byte floats", {.doubleFloats = true}, true},
        {"3.00, timestamps month first, decimal point",
         {.version = 251, .timestampDateFormat = "%m-%d-%Y", .decimalSeparator = '.'},
         true},
        {"built without null flags", {.nullFlags = false}, false},
        {"built without record lists", {.version = 251, .nullFlags = false, .perRecordLists = false}, false},
        {"no version, no type header", {.version = 100, .typeHeader = false}, false},
        {"no version, with type header", {.version = 100}, false},
    };
    for (const Case& c : cases) {
        TransferStreamFormat format;
        // The reader has to be told the order: the STAMP of 1 May 2013 would otherwise pass as 5
        // January. The decimal separator of the same case is not handed over.
        if (c.options.timestampDateFormat == "%m-%d-%Y")
            format.timestampDateOrder = TransferStreamFormat::DateOrder::MonthDayYear;
        // Writers without null flags cannot mark a missing value, so the row of nulls is left out
        // for them.
        std::vector<TRecordValues> rows = AllKindsRows(c.nullsSurvive);
        TransferFileData data;
        // Catching the error here lets the remaining cases run and names the one that failed.
        try {
            data = ReadTransferFile(TransferFileBytes(AllKinds, PlainRows(rows), c.options), format);
        } catch (const RinnovoError& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
            continue;
        }
        ExpectSameFields(data.fields, AllKinds, c.what);
        ExpectSameRows(data.records, rows, c.what);
    }
}

TEST(TransferFileReader, EmptyStringsInEveryFormReadAsEmpty) {
    // 06 00, 0C 00000000, 12 00000000 and 14 00000000 in the NAME field of the worked example.
    for (std::string_view empty : {"06 00 ", "0C 00 00 00 00 ", "12 00 00 00 00 ", "14 00 00 00 00 "}) {
        std::string bytes = WorkedExample;
        std::string alice = Hex("06 05 41 6C 69 63 65 ");
        // The replacement is shorter than or as long as Alice's seven bytes, and reading must
        // carry on correctly with whatever follows.
        bytes.replace(bytes.find(alice), alice.size(), Hex(empty));
        TransferFileData data = ReadTransferFile(bytes, {});
        EXPECT_EQ(data.records[0][1], FieldValue(std::string())) << empty;
    }
}

TEST(TransferFileReader, DeletedRowsAndOlderVersionsAreLeftOut) {
    TFieldDefs fields = {{"ID", ftInteger}, {"NAME", ftString, 10}};
    // The second member is the update status and the third holds an earlier version of the row.
    // Statuses 0 and 2 are kept, the row with 3 is left out, and "vecchio" must not appear as a
    // record.
    std::vector<TransferRow> rows = {
        {{std::int64_t{1}, std::string("uno")}, 0, {{std::int64_t{1}, std::string("vecchio")}}},
        {{std::int64_t{2}, std::string("cancellato")}, 3},
        {{std::int64_t{3}, std::string("nuovo")}, 2},
    };
    TransferFileData data = ReadTransferFile(TransferFileBytes(fields, rows), {});
    ASSERT_EQ(data.records.size(), 2u);
    EXPECT_EQ(data.records[0][1], FieldValue(std::string("uno")));
    EXPECT_EQ(data.records[1][1], FieldValue(std::string("nuovo")));
}

TEST(TransferFileReader, AZeroDateTimeIsNoValueOnlyInTheOlderFormat) {
    TFieldDefs fields = {{"WHEN", ftDateTime}};
    for (int version : {251, 400}) {
        TransferFileData data =
            ReadTransferFile(TransferFileBytes(fields, PlainRows({{0.0}}), {.version = version}), {});
        // Version 251 gives no value for 0.0, while 400 keeps it as a real date and time.
        EXPECT_EQ(data.records[0][0], version == 251 ? FieldValue() : FieldValue(0.0)) << version;
    }
}

TEST(TransferFileReader, BadFilesAreRefusedWithTheReason) {
    TFieldDefs fields = {{"ID", ftInteger}, {"DATA", ftBlob}, {"NAME", ftString, 10}};
    std::string good =
        TransferFileBytes(fields, PlainRows({{std::int64_t{1}, std::string("x"), std::string("a")}}));
    std::string utf8Name = good;
    // Searching from the end hits the value in the record and not a like sequence in the header.
    // C3 opens a two-byte UTF-8 character, but 28 is no continuation byte.
    utf8Name.replace(utf8Name.rfind(Hex("06 01 61 ")), 3, Hex("14 02 00 00 00 C3 28 "));
    std::string utf16Name = good;
    // One UTF-16 unit, D800 with its low byte first, is a high surrogate with no low surrogate
    // after it.
    utf16Name.replace(utf16Name.rfind(Hex("06 01 61 ")), 3, Hex("12 01 00 00 00 00 D8 "));
    std::string blobOutside1252 = good;
    // C5 81 is valid UTF-8 for U+0141, a letter that Windows-1252 lacks, so the text decodes but
    // cannot be turned into blob bytes.
    blobOutside1252.replace(blobOutside1252.rfind(Hex("06 01 78 ")), 3, Hex("14 02 00 00 00 C5 81 "));
    std::string unknownType = TransferFileBytes({{"ID", ftInteger}}, {}, {.typeHeader = false});
    // The wrong name has the same seven letters as the right one, so the length before it still
    // holds and only the name is at fault.
    unknownType.replace(unknownType.find("Integer"), 7, "Integar");
    // A table without fields, of a writer without record lists: a row there takes no bytes.
    std::string rowsWithoutFields = TransferFileBytes(
        {}, {}, {.version = 100, .typeHeader = false, .nullFlags = false, .perRecordLists = false});
    // Inserted before the last byte, so the stream still ends as it should and the extra bytes
    // stand where rows would be.
    rowsWithoutFields.insert(rowsWithoutFields.size() - 1, Hex("02 05 "));
    std::string badStatus = good;
    // The last two of these bytes are the record's status as a one-byte integer; 7 replaces the 0.
    badStatus.replace(badStatus.rfind(Hex("01 01 02 00 ")), 4, Hex("01 01 02 07 "));

    struct Case {
        const char* what;
        std::string bytes;
        const char* expected;
    };
    // The cuts fall at different depths: six bytes end inside the version number, after the
    // signature, the type byte and one of its two value bytes. In the newer version, 91 01 is
    // 0x0191, or 401, one above the 400 that is read elsewhere.
    const Case cases[] = {
        {"empty file", "", "firma \"TPF0\" mancante"},
        {"compressed or other file", "PK\x03\x04rest", "firma \"TPF0\" mancante"},
        {"newer version", Hex("54 50 46 30 03 91 01 01 00 01 00 01 00 00 "),
         "versione 401 del formato non gestita"},
        {"cut in the header", good.substr(0, 6), "troncato"},
        {"cut in the field list", good.substr(0, 30), "troncato"},
        {"cut in a record", good.substr(0, good.size() - 4), "troncato"},
        {"last byte missing", good.substr(0, good.size() - 1), "troncato"},
        {"bytes after the end", good + "\x01", "dati oltre la fine della tabella"},
        {"unknown type name", unknownType, "tipo \"Integar\" sconosciuto per il campo ID"},
        {"broken UTF-8 text", utf8Name, "testo UTF-8 non valido"},
        {"unpaired UTF-16 surrogate", utf16Name, "testo UTF-16 non valido"},
        {"blob text outside the code page", blobOutside1252, "Windows-1252 non rappresenta"},
        {"update status out of range", badStatus, "stato di aggiornamento 7 non valido"},
        {"bytes where a table without fields has rows", rowsWithoutFields,
         "dati dopo l'ultimo record di una tabella senza campi"},
    };
    for (const Case& c : cases) {
        std::string error = ErrorText([&] { ReadTransferFile(c.bytes, {}); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        // rfind with position 0 can match only at the very start, so this tests for the prefix.
        EXPECT_EQ(error.rfind("byte ", 0), 0u) << c.what << ": the error names where: " << error;
    }
}
