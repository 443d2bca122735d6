/*
 * Builds three small related tables in memory, turns each into transfer file bytes and packs those
 * into the two zip archives a test can serve. The sample functions give fields, rows and writer
 * options; TransferFileOf serializes them, and WriteZipArchive stores the results, raising
 * std::runtime_error on any libzip failure.
 */
#include "support/ReferenceFixtures.h"

#include <stdexcept>
#include <zip.h>

namespace {

using enum TFieldType;

std::string Text(const char* text) {
    return text;
}

} // namespace

// These keys are what TB05_TB06_PK holds in SampleMunicipalities: Cesena's "FC" leads to the
// Forlì-Cesena row here. Change the two tables together.
ReferenceTable SampleProvinces() {
    ReferenceTable table;
    table.fields = {{"TB06_PK", ftString, 2}, {"TB06_DES", ftString, 50}, {"TB06_REGIONE", ftString, 50}};
    table.rows = {
        {Text("AO"), Text("Aosta"), Text("Valle d'Aosta/Vallée d'Aoste")},
        {Text("BO"), Text("Bologna"), Text("Emilia-Romagna")},
        {Text("FC"), Text("Forlì-Cesena"), Text("Emilia-Romagna")},
        {Text("RA"), Text("Ravenna"), Text("Emilia-Romagna")},
    };
    table.writer = {.version = 251};
    return table;
}

// The only sample written with `unicode` on. Codes are strings, so "007003" keeps its leading
// zeros, and the last row leaves TB05_ISTAT without a value to cover that case.
ReferenceTable SampleMunicipalities() {
    ReferenceTable table;
    table.fields = {{"TB05_PK", ftString, 4},
                    {"TB05_DES", ftString, 60},
                    {"TB05_TB06_PK", ftString, 2},
                    {"TB05_CAP", ftString, 5},
                    {"TB05_ISTAT", ftString, 6}};
    table.rows = {
        {Text("A326"), Text("Aosta"), Text("AO"), Text("11100"), Text("007003")},
        {Text("A944"), Text("Bologna"), Text("BO"), Text("40121"), Text("037006")},
        {Text("C573"), Text("Cesena"), Text("FC"), Text("47521"), Text("040007")},
        {Text("D704"), Text("Forlì"), Text("FC"), Text("47121"), Text("040012")},
        {Text("H199"), Text("Ravenna"), Text("RA"), Text("48121"), Text("039014")},
        {Text("C065"), Text("Castel San Pietro Terme"), Text("BO"), Text("40024"), {}},
    };
    table.writer = {.version = 400, .unicode = true};
    return table;
}

// A row is told apart by language and field name together: TB05_CAP appears once for "it" and once
// for "en". The notes cover a memo with line breaks, one with accents and two left without a
// value.
ReferenceTable SampleDictionary() {
    ReferenceTable table;
    table.fields = {{"SYTC_IDIOMA", ftString, 5},
                    {"SYTC_FIELDNAME", ftString, 63},
                    {"SYTC_DESCRIZIONE", ftString, 100},
                    {"SYTC_NOTE", ftMemo}};
    table.rows = {
        {Text("it"), Text("TB05_CAP"), Text("CAP"), Text("Codice di avviamento postale\r\nCinque cifre\r\n")},
        {Text("en"), Text("TB05_CAP"), Text("Postcode"), {}},
        {Text("it"), Text("TB06_DES"), Text("Descrizione della provincia"), {}},
        {Text("en"), Text("TB06_DES"), Text("Province name"),
         Text("Città and région names keep their accents")},
    };
    table.writer = {.version = 400};
    return table;
}

std::string TransferFileOf(const ReferenceTable& table) {
    return TransferFileBytes(table.fields, PlainRows(table.rows), table.writer);
}

void WriteZipArchive(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    // ZIP_TRUNCATE drops whatever an existing archive at this path held, so entries from an
    // earlier call do not remain.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    for (const auto& [name, bytes] : entries) {
        // libzip reads the buffer at zip_close: the entries' strings outlive it.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns the source only after a successful add; until then it must be freed
            // here. A null source is accepted.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path);
        }
    }
    // The archive is written to disk at this point, so a full disk or a missing folder may show up
    // only now. A failed close leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

// `folder` must already exist. The serialized bytes are held by the entries argument, which lives
// until each call returns, past the zip_close that reads them.
void WriteSampleReferenceArchives(const std::string& folder) {
    WriteZipArchive(folder + "/TABCOMUNI.TRZ", {{"TB06.cache", TransferFileOf(SampleProvinces())},
                                                {"TB05.cache", TransferFileOf(SampleMunicipalities())}});
    WriteZipArchive(folder + "/INDICT.TRZ", {{"SYTC.cache", TransferFileOf(SampleDictionary())}});
}
