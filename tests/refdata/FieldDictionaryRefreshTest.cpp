/*
 * Replaces the rows of SYTC_TRADUZIONE_CAMPI in common-data databases with those of a dictionary
 * file, then compares the table, log, labels and message boxes with what is expected. Expand
 * unpacks sample archives, which leaves SYTC.cache in the program folder, and
 * UpdateFieldDictionary takes that file to the computers in its list. Outside debug mode a refresh
 * removes the file, so another refresh needs it expanded again. Rows are read back over a separate
 * attachment, while dbVelmar, the fixture's own connection, tells how the refresh connected.
 */
#include "refdata/FieldDictionaryRefresh.h"

#include "database/DatabaseFixture.h"
#include "fixtures/FixtureDatabase.h"
#include "support/ErrorText.h"
#include "support/FirebirdServer.h"
#include "support/ReferenceFixtures.h"
#include "support/TestDatabase.h"

#include <filesystem>
#include <functional>

namespace {

using enum TFieldType;

// Joins each row into one string so that whole tables compare as vectors. In SQL a null operand
// makes the whole concatenation null, so a null note is turned into '~' first. The ordering makes
// the result independent of the order of insertion.
std::vector<std::string> Dictionary(platform::firebird::Attachment& attachment) {
    platform::firebird::Statement statement(
        attachment,
        {"SELECT SYTC_IDIOMA || '|' || SYTC_FIELDNAME || '|' || SYTC_DESCRIZIONE || '|' || "
         "COALESCE(SYTC_NOTE, '~') FROM SYTC_TRADUZIONE_CAMPI ORDER BY SYTC_FIELDNAME, SYTC_IDIOMA"});
    platform::firebird::ResultSet result = statement.Open();
    std::vector<std::string> rows;
    for (; !result.Eof(); result.Next())
        rows.push_back(result.Fields(0).AsText());
    return rows;
}

// In the order Dictionary returns: by field name, then "en" before "it". The line breaks in one
// note and the accents in another must survive the transfer and the connection's charset.
const std::vector<std::string> SampleRows = {
    "en|TB05_CAP|Postcode|~",
    "it|TB05_CAP|CAP|Codice di avviamento postale\r\nCinque cifre\r\n",
    "en|TB06_DES|Province name|Città and région names keep their accents",
    "it|TB06_DES|Descrizione della provincia|~",
};
// The row UseCommonData inserts, which has no note and so reads back with '~'. Finding it alone
// after a refresh means that nothing was replaced.
const std::vector<std::string> OldRows = {"it|OLD|Vecchia|~"};

// This computer's common-data database with an old dictionary, and the suite's decompressor.
struct FieldDictionaryTest : DatabaseFixture {
    // A fixed computer name keeps the expected labels the same on whatever machine runs the tests.
    FieldDictionaryTest() {
        wizardState.ComputerName = "PC-UFFICIO";
        std::filesystem::copy_file(TORCHIO_EXE, state.ProgramFolder + "Torchio.EXE");
    }
    // Both arguments must lead to the same database: the refresh finds it through the alias, while
    // the old row goes in through the parameters, without relying on the alias handling under
    // test.
    void UseCommonData(const std::string& connectionString, const platform::firebird::ConnectParams& params) {
        WriteAliases({{"NOLVOCOMMONDATA", connectionString}});
        auto attachment = platform::firebird::Attachment::Attach(params);
        attachment->ExecuteDirectly("INSERT INTO SYTC_TRADUZIONE_CAMPI (SYTC_IDIOMA, SYTC_FIELDNAME, "
                                    "SYTC_DESCRIZIONE) VALUES ('it', 'OLD', "
                                    "'Vecchia')");
    }
    ReferenceDataContext Context() { return {Database()}; }
    // A failed ASSERT_TRUE returns from this helper but not from the test that called it, which
    // goes on with its refresh.
    void Expand() {
        WriteSampleReferenceArchives(state.ProgramFolder);
        ASSERT_TRUE(ExpandDictionaryArchive(Context()));
    }
    // Cuts away whatever precedes the sought text in a log line, so that expectations need not
    // know the line's beginning. Lines without the text are left out.
    std::vector<std::string> Logged(const std::string& start) const {
        std::vector<std::string> lines;
        for (const std::string& line : view.resultLines)
            if (size_t at = line.find(start); at != std::string::npos)
                lines.push_back(line.substr(at));
        return lines;
    }
};

struct LocalDictionaryTest : FieldDictionaryTest {
    // The database is a member of this struct, so it exists when this body runs but not yet in the
    // base constructor, which therefore cannot make this call.
    LocalDictionaryTest() { UseCommonData(common.Path(), common.Params()); }
    // A new attachment sees committed rows alone, so a refresh left uncommitted would show up as
    // the old rows.
    std::vector<std::string> Stored() {
        auto attachment = common.Attach();
        return Dictionary(*attachment);
    }
    TestDatabase common;
};

} // namespace

TEST_F(LocalDictionaryTest, AReservedComputerIsLeftAloneAndTheOthersAreRefreshed) {
    Expand();
    // "*" stands for this computer. The reserved name comes second, and the label checked below
    // still names PC-UFFICIO, so the skipped entry does not touch it.
    UpdateFieldDictionary(Context(), {"*", "TEXWS-07"});
    EXPECT_EQ(Stored(), SampleRows);
    EXPECT_EQ(view.labels["lbOp"], "Aggiornamento dizionario dati (computer PC-UFFICIO)");
    const std::string warning =
        "ATTENZIONE: Nome computer \"TEXWS-*\" riservato, non viene aggiornato il dizionario "
        "sul PC \"TEXWS-07\"";
    EXPECT_EQ(Logged("ATTENZIONE"), std::vector<std::string>{warning});
    EXPECT_EQ(wizardState.ErrorLines, std::vector<std::string>{warning});
    EXPECT_TRUE(view.messages.empty()) << "no connection was tried for the reserved computer";
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "SYTC.cache"));
}

TEST_F(LocalDictionaryTest, ThisComputerReservedIsRefreshedOnlyInDebugMode) {
    wizardState.ComputerName = "TEXWS-01";
    // The order matters: the refusing pass must come first, while the old row is still there to be
    // found.
    for (bool debug : {false, true}) {
        state.DebugMode = debug;
        Expand();
        UpdateFieldDictionary(Context(), {"*"});
        EXPECT_EQ(Stored(), debug ? SampleRows : OldRows) << debug;
    }
    // One line from two passes: debug mode lifts the refusal and its warning. The reservation is
    // judged by ComputerName, but the warning quotes the entry as given, "*".
    EXPECT_EQ(wizardState.ErrorLines,
              (std::vector<std::string>{"ATTENZIONE: Nome computer \"TEXWS-*\" riservato, non "
                                        "viene aggiornato il dizionario sul PC \"*\""}));
    // The old row is emptied before the insertion, so the counts show four new rows and neither
    // updates nor deletions.
    EXPECT_EQ(Logged("DEBUG: "),
              (std::vector<std::string>{
                  "DEBUG: Aggiornamento dizionario campi sul computer ",
                  "DEBUG: Apertura database \"NOLVOCOMMONDATA\"",
                  "DEBUG: Database \"NOLVOCOMMONDATA\" aperto",
                  "DEBUG: Server charset: \"NONE\"",
                  "DEBUG: Charset connessione (\"\") diverso da charset del server (\"NONE\"), "
                  "correggo nella connessione",
                  "DEBUG: Charset corretto, riconnesso al db",
                  "DEBUG: Eliminazione dizionario server ",
                  "DEBUG: SYTC: 4 da inserire",
                  "DEBUG: SYTC: Upd=0, New=4, Del=0 Skp=0",
              }));
    EXPECT_EQ(view.labels["lbOp"], "Aggiornamento dizionario dati (computer TEXWS-01)");
    EXPECT_TRUE(std::filesystem::exists(state.ProgramFolder + "SYTC.cache")) << "kept in debug mode";
}

// The entry for this computer (its databases' server is this computer) reaches the common-data
// database at the alias's path as this computer's databases are opened, whatever server the
// alias names; sought by the computer's name, it would be asked of a server on the network.
TEST_F(LocalDictionaryTest, ThisComputerIsReachedAtTheAliasPath) {
    for (const std::string& named : {common.Path(), "altrove/3050:" + common.Path()}) {
        WriteAliases({{"NOLVOCOMMONDATA", named}});
        Expand();
        EXPECT_EQ(ErrorText([&] { UpdateFieldDictionary(Context(), {wizardState.ComputerName}); }),
                  "no error")
            << named;
        // With the second alias the "altrove/3050:" part must be gone from the path actually
        // opened.
        EXPECT_EQ(dbVelmar.Params().database, common.Path()) << named;
        EXPECT_EQ(Stored(), SampleRows) << named;
        EXPECT_EQ(view.labels["lbOp"], "Aggiornamento dizionario dati (computer PC-UFFICIO)");
    }
    // The streamed text is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
}

TEST_F(LocalDictionaryTest, ARepeatedLanguageAndFieldIsStoredOnce) {
    state.DebugMode = true;
    ReferenceTable dictionary = SampleDictionary();
    // Copies the first row and changes its description alone, so language and field name repeat.
    // Of the five rows in the file four are inserted and one is skipped; "Doppione" is not stored,
    // so the earlier row wins.
    TRecordValues again = dictionary.rows[0];
    std::get<std::string>(again[2]) = "Doppione";
    dictionary.rows.push_back(again);
    dir.Write("Velmar/SYTC.cache", TransferFileOf(dictionary));
    UpdateFieldDictionary(Context(), {"*"});
    EXPECT_EQ(Stored(), SampleRows);
    EXPECT_EQ(Logged("DEBUG: SYTC: Upd"), std::vector<std::string>{"DEBUG: SYTC: Upd=0, New=4, Del=0 Skp=1"});
}

// Each server's dictionary is refreshed in one transaction: a failure is logged, that server
// keeps its old rows and the next server follows.
TEST_F(LocalDictionaryTest, ABadFileIsLoggedForEachServerAndTheOldRowsStay) {
    ReferenceTable extraField = SampleDictionary();
    extraField.fields.push_back({"SYTC_ALTRO", ftString, 5});
    extraField.rows.clear();
    // Each row gets a value for the added field too, so the rows still match the field list and
    // the table is what refuses the data.
    for (const TRecordValues& row : SampleDictionary().rows) {
        TRecordValues longer(row.begin(), row.end());
        longer.insert(longer.end(), FieldValue(std::string("x")));
        extraField.rows.push_back(std::move(longer));
    }
    const std::string file = state.ProgramFolder + "SYTC.cache";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string logged;
        size_t messageBoxes;
    };
    // The first case relies on running before the others write the file. A file cut to 40 bytes is
    // reported just like a missing one, with no message box; the unknown field gives two boxes,
    // one for each entry in the list.
    const Case cases[] = {
        {"no file", [] {}, "Errore in aggiornamento dizionario campi: Could not find table " + file, 0},
        {"truncated",
         [&] { dir.Write("Velmar/SYTC.cache", TransferFileOf(SampleDictionary()).substr(0, 40)); },
         "Errore in aggiornamento dizionario campi: Could not find table " + file, 0},
        {"a field the table lacks", [&] { dir.Write("Velmar/SYTC.cache", TransferFileOf(extraField)); },
         "Errore in aggiornamento dizionario campi: ", 2},
    };
    for (const Case& c : cases) {
        c.prepare();
        view.errors.clear();
        view.resultLines.clear();
        // Two entries for the same database: the second shows that the refresh goes on.
        EXPECT_EQ(ErrorText([&] { UpdateFieldDictionary(Context(), {"*", "*"}); }), "no error") << c.what;
        std::vector<std::string> logged = Logged("Errore in aggiornamento dizionario campi: ");
        ASSERT_EQ(logged.size(), 2u) << c.what;
        // rfind from position 0 tests for a prefix, which leaves room for the server's own text
        // after it in the last case.
        for (const std::string& line : logged)
            EXPECT_EQ(line.rfind(c.logged, 0), 0u) << c.what << ": " << line;
        EXPECT_EQ(view.errors.size(), c.messageBoxes)
            << c.what << ": a failed insert shows the server's error";
        EXPECT_EQ(Stored(), OldRows) << c.what;
        // A transaction left open here would carry over into the next server's refresh.
        EXPECT_FALSE(dbVelmar.InTransaction()) << c.what;
    }
}

// A server reached through the alias's connection string with its server replaced.
struct ServerDictionaryTest : FieldDictionaryTest {
    ServerDictionaryTest() {
        wizardState.Deploy.DatabaseUser = "SYSDBA";
        wizardState.Deploy.DatabasePassword = server.Password();
        BuildTestDatabase(server.Prefix() + dir.File("common.fdb"), "SYSDBA", server.Password(), {});
        UseCommonData("localhost/" + std::to_string(server.Port()) + ":" + dir.File("common.fdb"),
                      server.Params(dir.File("common.fdb")));
    }
    std::vector<std::string> Stored() {
        auto attachment = platform::firebird::Attachment::Attach(server.Params(dir.File("common.fdb")));
        return Dictionary(*attachment);
    }
    FirebirdServer server;
};

TEST_F(ServerDictionaryTest, EachServerGetsTheDictionaryAndOneNotReachedEndsTheRefresh) {
    Expand();
    UpdateFieldDictionary(Context(), {"127.0.0.1"});
    EXPECT_EQ(Stored(), SampleRows);
    EXPECT_EQ(dbVelmar.Params().database,
              "127.0.0.1/" + std::to_string(server.Port()) + ":" + dir.File("common.fdb"));
    EXPECT_EQ(view.labels["lbOp"], "Aggiornamento dizionario dati (computer 127.0.0.1)");

    // Only 127.0.0.1 listens: the emptying on the closed connection ends the refresh.
    Expand();
    // Unlike a bad file, which is logged and passed over, a connection that did not open raises
    // out of the call, so the reachable server listed second gets no refresh.
    EXPECT_EQ(ErrorText([&] {
                  UpdateFieldDictionary(Context(), {"127.0.0.2", "127.0.0.1"});
              }),
              "Connessione al database non aperta");
    EXPECT_EQ(view.messages.size(), 1u) << "the failed open shows its error";
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "SYTC.cache"))
        << "released before the error leaves";
}

// Needs no database, since the failure comes before any connection. The archives are written, so
// the missing program is the one cause; Expand cannot be used because it asserts success.
TEST_F(FieldDictionaryTest, ADecompressorThatFailsIsShownAndIsAnErrorOfTheRun) {
    std::filesystem::remove(state.ProgramFolder + "Torchio.EXE");
    WriteSampleReferenceArchives(state.ProgramFolder);
    EXPECT_FALSE(ExpandDictionaryArchive(Context()));
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"Impossibile decomprimere l'aggiornamento del dizionario "
                                        "interno. Contattare il servizio di assistenza."}));
    EXPECT_EQ(
        wizardState.ErrorLines,
        std::vector<std::string>{"Aggiornamento opzionale del dizionario della struttura dati non eseguito: "
                                 "l'archivio \"INDICT.TRZ\" non è stato decompresso"});
}
