/*
 * Exercises the optional refresh of the province and municipality tables.
 * ExpandMunicipalityArchive has the decompressor unpack the archive into TB06.cache and TB05.cache
 * in the program folder, and UpdateMunicipalities then empties and refills each named database
 * from those two files, so a full refresh needs the calls in that order. The fixture seeds two
 * databases with one old row per table, which makes a refill, a rollback and an untouched database
 * distinguishable. Stored rows are read back over separate connections, while view and wizardState
 * collect the log, the boxes and the run's error lines.
 */
#include "refdata/MunicipalityRefresh.h"

#include "common/ReleaseManifest.h"
#include "database/DatabaseFixture.h"
#include "platform/Sha256.h"
#include "support/ErrorText.h"
#include "support/ReferenceFixtures.h"
#include "support/TestDatabase.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace {

using enum TFieldType;

// Every row of a query, its fields joined with "|", nulls as "~".
std::vector<std::string> Rows(platform::firebird::Attachment& attachment, const std::string& sql) {
    platform::firebird::Statement statement(attachment, {sql});
    platform::firebird::ResultSet result = statement.Open();
    std::vector<std::string> rows;
    for (; !result.Eof(); result.Next()) {
        // A null and a stored "~" would look the same in the result, so test data must not contain
        // a field that is just a tilde.
        std::string row;
        for (size_t i = 0; i < result.FieldCount(); ++i)
            row += (i ? "|" : "") + (result.Fields(i).IsNull() ? "~" : result.Fields(i).AsText());
        rows.push_back(row);
    }
    return rows;
}

// Two databases of the suite holding an old province and municipality, the suite's decompressor
// in the program folder.
struct MunicipalityRefreshTest : DatabaseFixture {
    // The databases are members and therefore exist before this body runs, so their paths can go
    // straight into the alias list.
    MunicipalityRefreshTest() {
        WriteAliases({{"D1", first.Path()}, {"D2", second.Path()}});
        // XX and X000 are keys the sample files do not contain: after a refill neither may remain,
        // and after a failure both must.
        for (const TestDatabase* database : {&first, &second}) {
            auto attachment = database->Attach();
            attachment->ExecuteDirectly(
                "INSERT INTO TB06_PROVINCE (TB06_PK, TB06_DES) VALUES ('XX', 'Vecchia')");
            attachment->ExecuteDirectly(
                "INSERT INTO TB05_COMUNI (TB05_PK, TB05_DES, TB05_TB06_PK) VALUES ('X000', 'Vecchio', 'XX')");
        }
        // Without options copy_file throws when the target exists, so this relies on a program
        // folder that has no Torchio.EXE yet.
        std::filesystem::copy_file(TORCHIO_EXE, state.ProgramFolder + "Torchio.EXE");
    }
    ReferenceDataContext Context() { return {Database()}; }
    // Opens a connection of its own on each call. Firebird does not show one connection the
    // uncommitted changes of another, so the rows returned are committed ones and not work still
    // pending in the refresh.
    std::vector<std::string> Provinces(const TestDatabase& database) {
        auto attachment = database.Attach();
        return Rows(*attachment, "SELECT TB06_PK, TB06_DES, TB06_NUM_COMUNI FROM TB06_PROVINCE ORDER BY 1");
    }
    std::vector<std::string> Municipalities(const TestDatabase& database) {
        auto attachment = database.Attach();
        return Rows(*attachment, "SELECT TB05_PK, TB05_DES, TB05_ISTAT FROM TB05_COMUNI ORDER BY 1");
    }
    // Finds the text anywhere in a line and cuts off what stands before it, so expected values
    // need not include a prefix. The lines come from the whole test so far, in logging order, not
    // just from the last call.
    std::vector<std::string> Logged(const std::string& start) const {
        std::vector<std::string> lines;
        for (const std::string& line : view.resultLines)
            if (size_t at = line.find(start); at != std::string::npos)
                lines.push_back(line.substr(at));
        return lines;
    }
    bool InProgramFolder(const std::string& name) const {
        return std::filesystem::exists(state.ProgramFolder + name);
    }

    TestDatabase first;
    TestDatabase second;
    // The "~" is TB06_NUM_COMUNI, which the seeding insert leaves null; TB05_ISTAT below is null
    // for the same reason.
    const std::vector<std::string> oldProvinces = {"XX|Vecchia|~"};
    const std::vector<std::string> oldMunicipalities = {"X000|Vecchio|~"};
};

} // namespace

TEST_F(MunicipalityRefreshTest, EachDatabaseIsEmptiedAndRefilledFromTheSameFiles) {
    // Debug mode matters twice below: the counter lines are logged and the transfer files survive
    // the run.
    state.DebugMode = true;
    WriteSampleReferenceArchives(state.ProgramFolder);
    ASSERT_TRUE(ExpandMunicipalityArchive(Context()));
    EXPECT_TRUE(InProgramFolder("TB06.cache") && InProgramFolder("TB05.cache"));

    UpdateMunicipalities(Context(), {"D1", "D2"});
    for (const TestDatabase* database : {&first, &second}) {
        // The stored procedure counted each province's municipalities after the refill.
        EXPECT_EQ(Provinces(*database), (std::vector<std::string>{"AO|Aosta|1", "BO|Bologna|2",
                                                                  "FC|Forlì-Cesena|2", "RA|Ravenna|1"}));
        // The six rows agree with the province counts above, 1 + 2 + 2 + 1. C065 comes without an
        // ISTAT code, which must arrive as null and not as an empty text.
        EXPECT_EQ(Municipalities(*database),
                  (std::vector<std::string>{"A326|Aosta|007003", "A944|Bologna|037006",
                                            "C065|Castel San Pietro Terme|~", "C573|Cesena|040007",
                                            "D704|Forlì|040012", "H199|Ravenna|039014"}));
    }
    // Provinces go before municipalities in each database. Del stays 0 although an old row
    // vanished from each table, because emptying a table is not counted as deleting.
    EXPECT_EQ(Logged("DEBUG: TB0"), (std::vector<std::string>{"DEBUG: TB06: Upd=0, New=4, Del=0 Skp=0",
                                                              "DEBUG: TB05: Upd=0, New=6, Del=0 Skp=0",
                                                              "DEBUG: TB06: Upd=0, New=4, Del=0 Skp=0",
                                                              "DEBUG: TB05: Upd=0, New=6, Del=0 Skp=0"}));
    // The label is overwritten for each database, so the last one remains.
    EXPECT_EQ(view.labels["lbOp"], "Aggiornamento comuni e province - database D2");
    EXPECT_TRUE(InProgramFolder("TB06.cache") && InProgramFolder("TB05.cache")) << "kept in debug mode";
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(MunicipalityRefreshTest, OutsideDebugModeTheTransferFilesGoAlsoWithoutDatabases) {
    for (const std::vector<std::string>& aliases :
         {std::vector<std::string>{}, std::vector<std::string>{"D1"}}) {
        // The pass before ended without cache files, so each pass has to unpack again.
        WriteSampleReferenceArchives(state.ProgramFolder);
        ASSERT_TRUE(ExpandMunicipalityArchive(Context()));
        UpdateMunicipalities(Context(), aliases);
        EXPECT_FALSE(InProgramFolder("TB06.cache") || InProgramFolder("TB05.cache")) << aliases.size();
    }
    EXPECT_EQ(Provinces(first).size(), 4u);
    // D2 was not named in either pass, so its old row must still be there.
    EXPECT_EQ(Provinces(second), oldProvinces);
    EXPECT_TRUE(Logged("DEBUG:").empty());
}

// The optional update that cannot be made is no silent success: the log, the run's error lines
// and a message say why.
TEST_F(MunicipalityRefreshTest, AnArchiveThatDidNotComeOrDoesNotUnpackIsAnErrorOfTheRun) {
    struct Case {
        const char* what;
        // The cases build on each other: the third needs the invalid archive written by the second
        // to be still in the folder, or the reason would be that no archive had arrived.
        // Reordering them changes the expected texts.
        std::function<void()> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"no archive", [] {}, "l'archivio \"TABCOMUNI.TRZ\" non è arrivato dal server degli aggiornamenti"},
        {"an archive that is no zip", [&] { dir.Write("Velmar/TABCOMUNI.TRZ", "TPF0 not an archive"); },
         "l'archivio \"TABCOMUNI.TRZ\" non è stato decompresso"},
        {"no decompressor", [&] { std::filesystem::remove(state.ProgramFolder + "Torchio.EXE"); },
         "l'archivio \"TABCOMUNI.TRZ\" non è stato decompresso"},
    };
    for (const Case& c : cases) {
        c.prepare();
        // Messages and error lines are compared as whole lists and so must start empty. The log is
        // not cleared; its last matching line is taken instead.
        view.messages.clear();
        wizardState.ErrorLines.clear();
        EXPECT_FALSE(ExpandMunicipalityArchive(Context())) << c.what;
        const std::string line =
            std::string("Aggiornamento opzionale delle tabelle province e comuni non eseguito: ") + c.reason;
        EXPECT_EQ(wizardState.ErrorLines, std::vector<std::string>{line}) << c.what;
        EXPECT_EQ(Logged("Aggiornamento opzionale").back(), line) << c.what;
        EXPECT_EQ(view.messages,
                  (std::vector<std::string>{"Impossibile decomprimere l'aggiornamento delle tabelle "
                                            "comuni e province. Contattare il servizio di assistenza."}))
            << c.what;
        EXPECT_FALSE(InProgramFolder("TB06.cache")) << c.what;
    }
}

// The refresh of a database runs in one transaction: whatever stops it, both its tables keep
// their old rows, and the databases after it are not touched.
TEST_F(MunicipalityRefreshTest, ABadTransferFileLeavesEveryTableAsItWas) {
    ReferenceTable municipalities = SampleMunicipalities();
    std::string good = TransferFileOf(municipalities);

    ReferenceTable extraField = municipalities;
    extraField.fields.push_back({"TB05_ALTRO", ftString, 5});
    extraField.rows.clear();
    // Every row gets one more value, so that rows and field list keep the same length and the
    // surplus column is the only thing wrong.
    for (const TRecordValues& row : municipalities.rows) {
        TRecordValues longer(row.begin(), row.end());
        longer.insert(longer.end(), FieldValue(std::string("x")));
        extraField.rows.push_back(std::move(longer));
    }
    ReferenceTable repeated = municipalities;
    // The copy of the fourth row goes to the end, so the rows before it are already inserted when
    // the key is refused and there is work to undo.
    TRecordValues again = repeated.rows[3];
    repeated.rows.push_back(again);
    std::string badText = good;
    // "Forlì" as the Unicode build writes it (UTF-8), its "ì" broken.
    std::string forli = std::string("\x14\x06\0\0\0Forl\xC3\xAC", 11);
    // The search text is built with an explicit length because it contains zero bytes, at which a
    // plain literal would end: five leading bytes and six of text, "ì" taking two, make 11.
    ASSERT_NE(badText.find(forli), std::string::npos);
    // C3 needs a following byte from 80 to BF, and 28 is outside that range. The replacement is
    // also 11 bytes long, so nothing after it shifts and only the text is wrong.
    badText.replace(badText.find(forli), forli.size(), std::string("\x14\x06\0\0\0Forl\xC3\x28", 11));
    std::string newerVersion = good;
    // 400 is 0x190, so its low byte 90 turned into 91 gives 401.
    newerVersion[5] = '\x91'; // 400 becomes 401

    struct Case {
        const char* what;
        // Only tested for null: whenever it is set, the loop writes the sample provinces, whatever
        // the text says.
        const char* provinces; // the file, or null for none
        std::string municipalities;
        std::string error;  // what the refresh ends with
        std::string logged; // a line logged before, if any
        bool messageBox;    // a failed insert shows the server's error first
    };
    const std::string folder = state.ProgramFolder;
    // A file that cannot be read ends with the same error as a missing one. The actual cause
    // appears only in the log, which is why a case carries both texts.
    const std::string couldNotFind = "Could not find table " + folder + "TB05.cache";
    const Case cases[] = {
        {"TB06.cache missing", nullptr, good, "Could not find table " + folder + "TB06.cache", "", false},
        {"truncated", "yes", good.substr(0, good.size() / 2), couldNotFind, "troncato", false},
        {"unknown version", "yes", newerVersion, couldNotFind, "versione 401 del formato non gestita", false},
        {"a text that does not convert", "yes", badText, couldNotFind, "testo UTF-8 non valido", false},
        {"a field the table lacks", "yes", TransferFileOf(extraField), "TB05_ALTRO", "", true},
        {"a repeated key", "yes", TransferFileOf(repeated), "PK_TB05_COMUNI", "", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder + "TB06.cache");
        if (c.provinces)
            dir.Write("Velmar/TB06.cache", TransferFileOf(SampleProvinces()));
        dir.Write("Velmar/TB05.cache", c.municipalities);
        view.messages.clear();
        view.errors.clear();
        // Marks where this run's log begins, so that the last line is known to be new and not left
        // from the case before.
        size_t loggedBefore = view.resultLines.size();

        std::string error = ErrorText([&] { UpdateMunicipalities(Context(), {"D1", "D2"}); });
        // An insert refused by the server gives a long report, searched only for the column or
        // constraint name; the other errors are compared whole.
        if (c.messageBox)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": the report names it: " << error;
        else
            EXPECT_EQ(error, c.error) << c.what;
        if (!c.logged.empty()) {
            ASSERT_GT(view.resultLines.size(), loggedBefore) << c.what;
            EXPECT_NE(view.resultLines.back().find(c.logged), std::string::npos)
                << c.what << ": " << view.resultLines.back();
        }
        EXPECT_EQ(view.errors.size(), c.messageBox ? 1u : 0u) << c.what;
        // When the municipalities fail on insert, the provinces have already been refilled, so
        // their old row is back only if the rollback covers both tables.
        for (const TestDatabase* database : {&first, &second}) {
            EXPECT_EQ(Provinces(*database), oldProvinces) << c.what;
            EXPECT_EQ(Municipalities(*database), oldMunicipalities) << c.what;
        }
        EXPECT_FALSE(dbVelmar.InTransaction()) << c.what;
        EXPECT_FALSE(InProgramFolder("TB05.cache"))
            << c.what << ": the area is released before the error leaves";
    }
}

TEST_F(MunicipalityRefreshTest, ADatabaseThatDoesNotOpenEndsTheRefresh) {
    // GONE comes first and points to a file this test never creates, so a refresh that carried on
    // after the failure would show as new rows in D1.
    WriteAliases({{"GONE", dir.File("gone.fdb")}, {"D1", first.Path()}});
    WriteSampleReferenceArchives(state.ProgramFolder);
    ASSERT_TRUE(ExpandMunicipalityArchive(Context()));
    EXPECT_EQ(ErrorText([&] {
                  UpdateMunicipalities(Context(), {"GONE", "D1"});
              }),
              "Connessione al database non aperta");
    EXPECT_EQ(view.messages.size(), 1u) << "the failed open shows its error";
    EXPECT_EQ(Provinces(first), oldProvinces);
}

// With a signed release the archive is the release's and the decompressor, which comes with the
// suite, is the release's too when the release brings it: each is read once, held to its line,
// and the decompressor runs, and reads, the checked bytes under the program folder's paths.
TEST_F(MunicipalityRefreshTest, TheArchiveAndTheDecompressorAreTheSignedOnes) {
    WriteSampleReferenceArchives(state.ProgramFolder);
    wizardState.Deploy.UpdateSigningKey = "chiave del produttore";
    // Size and digest come from the bytes passed in, not from the file on disk, so a case can list
    // contents that differ from the installed ones.
    auto line = [](const std::string& path, const std::string& bytes) {
        platform::Sha256 hash;
        hash.Add(bytes.data(), bytes.size());
        return ReleaseFile{path, bytes.size(), platform::HexDigest(hash.Finish())};
    };
    const std::string archive = dir.Read("Velmar/TABCOMUNI.TRZ");
    const std::string decompressor = dir.Read("Velmar/Torchio.EXE");
    struct Case {
        const char* name;
        std::string archiveBytes;                 // as the manifest lists the archive
        std::optional<std::string> listedTorchio; // as it lists the decompressor, if at all
        std::string refused;                      // the file named by the refusal, empty for none
    };
    // The files on disk stay the same in all cases. One "x" appended to the listed bytes changes
    // both size and digest, so the listing no longer matches.
    const Case cases[] = {
        {"the decompressor comes with the suite", archive, std::nullopt, ""},
        {"the release brings the decompressor", archive, decompressor, ""},
        {"another decompressor", archive, decompressor + "x", "/Updates/Velmar/Torchio.EXE"},
        {"another archive", archive + "x", std::nullopt, "/Updates/Velmar/TABCOMUNI.TRZ"},
    };
    for (const Case& c : cases) {
        // Removes the result of an earlier pass, so that the file's presence or absence below
        // speaks for this pass alone.
        std::filesystem::remove(state.ProgramFolder + "TB06.cache");
        ReleaseManifest manifest;
        manifest.AddFile(line("TABCOMUNI.TRZ", c.archiveBytes));
        if (c.listedTorchio)
            manifest.AddFile(line("Torchio.EXE", *c.listedTorchio));
        wizardState.VerifiedRelease = manifest;
        if (c.refused.empty()) {
            EXPECT_TRUE(ExpandMunicipalityArchive(Context())) << c.name;
            EXPECT_TRUE(InProgramFolder("TB06.cache")) << c.name;
        } else {
            // A mismatch leaves as an exception, unlike an archive that is missing or does not
            // unpack, for which the function returns false.
            std::string error = ErrorText([&] { ExpandMunicipalityArchive(Context()); });
            EXPECT_NE(error.find("Il file \"" + c.refused + "\""), std::string::npos)
                << c.name << ": " << error;
            EXPECT_FALSE(InProgramFolder("TB06.cache")) << c.name;
        }
        EXPECT_TRUE(std::filesystem::is_empty(state.TempFolder)) << c.name;
    }
}
