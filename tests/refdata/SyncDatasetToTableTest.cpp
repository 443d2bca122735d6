/*
 * Exercises SyncDatasetToTable, which brings a database table into line with an in-memory source
 * by key, and the statement builders in SyncStatements. Options choose whether target rows are
 * emptied, deleted, inserted or updated; hooks watch the run and can redirect it, and counters
 * record the outcome. Each SyncTest case loads a TNRAMTable, syncs it over the fixture's open
 * connection, and then compares counters, stored rows, boxes and error text. Missing target rows
 * are deleted in a first phase, and the source is walked in a second.
 */
#include "refdata/InMemDatasetUtils.h"

#include "common/DateTime.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "refdata/SyncStatements.h"
#include "support/ErrorText.h"
#include "support/TestDatabase.h"

#include <functional>

namespace {

using enum TFieldType;

// A throwaway database of the suite's schema plus a table with one column of each kind the
// comparison treats apart, and the connection open on it.
struct SyncTest : DatabaseFixture {
    // The alias has to be written before OpenDatabase, which is given only the name DITTA.
    SyncTest() {
        WriteAliases({{"DITTA", database.Path()}});
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // constructor. After a failed open the body therefore still goes on to the CREATE TABLE.
        EXPECT_TRUE(OpenDatabase(Database(), "DITTA"));
        Execute(
            "CREATE TABLE SYNC_T (K INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), NOTE BLOB SUB_TYPE TEXT, "
            "QTY INTEGER, PRICE NUMERIC(15,2), WHEN_AT TIMESTAMP, CODE INTEGER)");
    }
    void Execute(const std::string& sql) { dbVelmar.ExecuteDirectly(sql); }
    // Every row of a query, its fields joined with "|", nulls as "~".
    std::vector<std::string> Rows(const std::string& sql) {
        platform::firebird::Statement statement(dbVelmar.Current(), {sql});
        platform::firebird::ResultSet result = statement.Open();
        std::vector<std::string> rows;
        for (; !result.Eof(); result.Next()) {
            std::string row;
            for (size_t i = 0; i < result.FieldCount(); ++i)
                row += (i ? "|" : "") + (result.Fields(i).IsNull() ? "~" : result.Fields(i).AsText());
            rows.push_back(row);
        }
        return rows;
    }
    // Supplies the fixture's connection, view and counters. The counters object is shared by all
    // calls in a test, so a test that syncs several times reads it, if at all, after the first
    // call.
    void Sync(TNRAMTable& source, const std::string& table, SyncOptions options, const std::string& keys,
              const std::string& excluded = {}, const SyncArguments& arguments = {}) {
        SyncDatasetToTable(dbVelmar, view, source, table, options, keys, excluded, counters, arguments);
    }
    // Fixes the order used in every expected list: updated, inserted, deleted, skipped, ignored.
    // For example, {0, 2, 0, 1, 0} means two rows inserted and one skipped.
    std::vector<int> Counters() const {
        return {counters.UpdatedCount, counters.InsertedCount, counters.DeletedCount, counters.SkippedCount,
                counters.IgnoredCount};
    }

    TestDatabase database;
    SyncCounters counters;
};

// Loading again replaces the earlier rows, and an empty list leaves an open table without rows,
// which is not the same as a closed one.
void LoadProvinces(TNRAMTable& table, const std::vector<TRecordValues>& rows) {
    table.Load({{"TB06_PK", ftString, 2}, {"TB06_DES", ftString, 50}}, rows);
}

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

} // namespace

TEST(SyncStatements, LinesAsTheSuiteWritesThem) {
    // Semicolon and comma both separate names, and blanks around a name are dropped.
    EXPECT_EQ(SplitFieldNames("SYTC_IDIOMA;SYTC_FIELDNAME"),
              SplitFieldNames(" SYTC_IDIOMA , SYTC_FIELDNAME"));
    std::vector<std::string> keys = SplitFieldNames("A;B");
    EXPECT_EQ(InsertLines("T", {"A", "B", "C"}),
              (std::vector<std::string>{"INSERT INTO T (", "  A,", "  B,", "  C", ") VALUES (", "  :A,",
                                        "  :B,", "  :C", ")"}));
    // The columns to set and the key columns are separate lists. All key columns are joined with
    // AND, so a compound key must match in full.
    EXPECT_EQ(UpdateLines("T", {"C", "D"}, keys),
              (std::vector<std::string>{"UPDATE T SET", "  C = :C,", "  D = :D", "WHERE", "  A = :A AND",
                                        "  B = :B"}));
    EXPECT_EQ(DeleteLines("T", keys),
              (std::vector<std::string>{"DELETE FROM T", "WHERE", "  A = :A AND", "  B = :B"}));
    EXPECT_EQ(LookupLines("T", {"A"}), (std::vector<std::string>{"SELECT * FROM T", "WHERE", "  A = :A"}));
    // A plain identifier starts with an unaccented letter and goes on with letters, digits, "$" or
    // "_". A leading digit or underscore, a blank, a quote or an accented letter rules a name out.
    for (const char* good : {"TB06_PK", "A", "x$1_"})
        EXPECT_TRUE(IsPlainSqlIdentifier(good)) << good;
    for (const char* bad : {"", "1A", "_A", "A B", "A;DROP", "\"A\"", "A-B", "Città"})
        EXPECT_FALSE(IsPlainSqlIdentifier(bad)) << bad;
}

TEST_F(SyncTest, EmptyingAndInsertingCountsEveryRowAndRunsNoLookup) {
    Execute("INSERT INTO TB06_PROVINCE (TB06_PK, TB06_DES) VALUES ('XX', 'vecchia')");
    TNRAMTable source("T_TB06");
    LoadProvinces(source, {{std::string("FC"), std::string("Forlì-Cesena")},
                           {std::string("RA"), std::string("Ravenna")}});
    std::vector<bool> lookupRowsShown;
    SyncArguments arguments;
    arguments.CloseSourceAtEnd = true;
    // The hook only observes here: it leaves the abort flag alone and records whether it was
    // handed a lookup result. After emptying there is nothing to look up, so both entries must be
    // false.
    arguments.hooks.OnAfterStatement = [&](TStatementKind kind, SyncDataset, SyncStatementRef concerned,
                                           const std::string&, const SyncCounters&, bool&) {
        EXPECT_EQ(kind, TStatementKind::skInsert);
        lookupRowsShown.push_back(std::holds_alternative<platform::firebird::ResultSet*>(concerned));
    };
    Sync(source, "TB06_PROVINCE", {SyncOption::EmptyTarget, SyncOption::InsertNew}, "TB06_PK", {}, arguments);
    // The old XX row is gone but not counted as deleted; the third counter is for rows removed by
    // DeleteMissing.
    EXPECT_EQ(Counters(), (std::vector<int>{0, 2, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT TB06_PK, TB06_DES FROM TB06_PROVINCE ORDER BY 1"),
              (std::vector<std::string>{"FC|Forlì-Cesena", "RA|Ravenna"}));
    EXPECT_EQ(lookupRowsShown, (std::vector<bool>{false, false})) << "the emptied target is never looked up";
    EXPECT_FALSE(source.Active()) << "closed at the end";
}

TEST_F(SyncTest, ARepeatedKeyIsFoundByTheLookupAndSkipped) {
    TNRAMTable source("T_SYTC");
    source.Load(
        {{"SYTC_IDIOMA", ftString, 5}, {"SYTC_FIELDNAME", ftString, 63}, {"SYTC_DESCRIZIONE", ftString, 100}},
        {{std::string("it"), std::string("TB06_DES"), std::string("Descrizione")},
         {std::string("it"), std::string("TB06_DES"), std::string("Doppione")},
         {std::string("en"), std::string("TB06_DES"), std::string("Description")}});
    // The target is not emptied, so each source row is looked up first. The second row finds the
    // one just inserted and, without UpdateChanged, is skipped: "Descrizione" stays and "Doppione"
    // is dropped.
    Sync(source, "SYTC_TRADUZIONE_CAMPI", {SyncOption::InsertNew}, "SYTC_IDIOMA;SYTC_FIELDNAME");
    EXPECT_EQ(Counters(), (std::vector<int>{0, 2, 0, 1, 0}));
    EXPECT_EQ(Rows("SELECT SYTC_IDIOMA, SYTC_DESCRIZIONE FROM SYTC_TRADUZIONE_CAMPI ORDER BY 1"),
              (std::vector<std::string>{"en|Description", "it|Descrizione"}));
    EXPECT_TRUE(source.Active()) << "left open unless asked";
}

TEST_F(SyncTest, TheComparisonDecidesWhichRowsAreUpdated) {
    Execute("INSERT INTO SYNC_T VALUES (1, 'uguale', 'riga uno' || ASCII_CHAR(10) || 'riga due', 0, 12.34, "
            "'2013-05-01 12:34:56', 12)");
    Execute("INSERT INTO SYNC_T VALUES (2, 'x', 'riga uno', NULL, NULL, NULL, NULL)");
    Execute("INSERT INTO SYNC_T VALUES (3, 'x', NULL, 7, NULL, NULL, NULL)");
    Execute("INSERT INTO SYNC_T VALUES (4, 'ABCDEF', NULL, NULL, 1.5, NULL, NULL)");
    Execute("INSERT INTO SYNC_T VALUES (5, 'ABCDEF', NULL, NULL, NULL, NULL, NULL)");
    Execute("INSERT INTO SYNC_T VALUES (6, NULL, NULL, NULL, NULL, '2013-05-01 12:00:00', NULL)");
    // K runs from 1 to 6 in source order, so the row number given to the difference hook is also
    // the key. Row 1 is the control: all its fields differ in form but not in value.
    TNRAMTable source("T_SYNC");
    // NAME is declared three characters wide although the column holds 30. This makes the
    // comparison of row 4 stop after "ABC" and find no difference, while "ABD" in row 5 differs
    // within those three.
    source.Load({{"K", ftInteger},
                 {"NAME", ftString, 3},
                 {"NOTE", ftMemo},
                 {"QTY", ftInteger},
                 {"PRICE", ftFloat},
                 {"WHEN_AT", ftDateTime},
                 {"CODE", ftString, 10}},
                {
                    // memo line breaks, a null number against 0, NUMERIC and float, a text against a number
                    {std::int64_t{1},
                     std::string("uguale"),
                     std::string("riga uno\r\nriga due\r\n"),
                     {},
                     12.34,
                     At(2013, 5, 1, 12, 34, 56),
                     std::string("12")},
                    // memo content
                    {std::int64_t{2}, std::string("x"), std::string("riga 1"), {}, {}, {}, {}},
                    // a null number against 7
                    {std::int64_t{3}, std::string("x"), {}, {}, {}, {}, {}},
                    // the first three characters of a longer stored text; another field differs
                    {std::int64_t{4}, std::string("ABC"), {}, {}, 2.5, {}, {}},
                    // three other characters
                    {std::int64_t{5}, std::string("ABD"), {}, {}, {}, {}, {}},
                    // a null date against a date
                    {std::int64_t{6}, {}, {}, {}, {}, {}, {}},
                });
    std::vector<std::string> differences;
    SyncArguments arguments;
    arguments.hooks.OnFieldDifference = [&](int row, const std::string& text) {
        differences.push_back(std::to_string(row) + " " + text);
    };
    Sync(source, "SYNC_T", {SyncOption::UpdateChanged}, "K", {}, arguments);
    // The source value stands on the left and the stored one on the right, each in its own format:
    // the float prints as 2.5, the NUMERIC(15,2) as 1.50. A null prints as an empty text. Row 1
    // must not appear: a trailing line break in a memo, or a null against 0, is no difference.
    EXPECT_EQ(differences, (std::vector<std::string>{
                               "2 NOTE: \"riga 1\"<>\"riga uno\"",
                               "3 QTY: \"\"<>\"7\"",
                               "4 PRICE: \"2.5\"<>\"1.50\"",
                               "5 NAME: \"ABD\"<>\"ABCDEF\"",
                               "6 WHEN_AT: \"\"<>\"2013-05-01 12:00:00\"",
                           }));
    // Five rows differ and are updated. The unchanged row 1 is counted nowhere, not even as
    // skipped.
    EXPECT_EQ(Counters(), (std::vector<int>{5, 0, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT K, NAME, PRICE, QTY FROM SYNC_T WHERE K IN (3, 4, 5) ORDER BY K"),
              (std::vector<std::string>{"3|x|~|~", "4|ABCDEF|2.50|~", "5|ABD|~|~"}))
        << "the update writes the longer stored text back, not the source's three characters";
}

TEST_F(SyncTest, AnExcludedFieldMakesAnUpdateButIsNotWritten) {
    Execute("INSERT INTO SYNC_T (K, NAME, QTY) VALUES (1, 'a', 1)");
    TNRAMTable source("T_SYNC");
    source.Load({{"K", ftInteger}, {"NAME", ftString, 30}, {"QTY", ftInteger}},
                {{std::int64_t{1}, std::string("a"), std::int64_t{2}},
                 {std::int64_t{2}, std::string("c"), std::int64_t{3}}});
    // The excluded name is given in lower case on purpose: it has to match QTY regardless of case.
    Sync(source, "SYNC_T", {SyncOption::UpdateChanged, SyncOption::InsertNew}, "K", "qty");
    // QTY 2 against 1 is enough to count row 1 as updated, yet the stored 1 stays. The exclusion
    // also holds for inserts, so the new row 2 gets a null QTY and not 3.
    EXPECT_EQ(Counters(), (std::vector<int>{1, 1, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT K, NAME, QTY FROM SYNC_T ORDER BY K"),
              (std::vector<std::string>{"1|a|1", "2|c|~"}));
}

TEST_F(SyncTest, DeletingMissingRowsAlsoWithAnEmptySource) {
    for (const char* key : {"'FC'", "'RA'", "'BO'"})
        Execute(std::string("INSERT INTO TB06_PROVINCE (TB06_PK) VALUES (") + key + ")");
    TNRAMTable source("T_TB06");
    LoadProvinces(source, {{std::string("RA"), std::string("Ravenna")}});
    std::vector<std::string> progress;
    SyncArguments arguments;
    // The same hook serves both phases. The variant tells them apart: a ResultSet is the listing
    // of the target's keys, otherwise the source itself is being walked.
    arguments.hooks.OnSyncProgress = [&](SyncDataset walked, int row, int total, const std::string&,
                                         TSyncAction&, int phase) {
        bool listing = std::holds_alternative<platform::firebird::ResultSet*>(walked);
        progress.push_back(std::to_string(phase) + (listing ? " listing " : " source ") +
                           std::to_string(row) + "/" + std::to_string(total));
    };
    Sync(source, "TB06_PROVINCE", {SyncOption::DeleteMissing}, "TB06_PK", {}, arguments);
    // FC and BO are missing from the source and deleted in phase 0. RA survives, is found again in
    // phase 1 and, as no option lets it be changed, counts as skipped.
    EXPECT_EQ(Counters(), (std::vector<int>{0, 0, 2, 1, 0})) << "RA is found, not inserted without InsertNew";
    // Rows are numbered from 1 and the total is known from the first call on. All target rows are
    // listed before the first source row is handled.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"0 listing 1/3", "0 listing 2/3", "0 listing 3/3", "1 source 1/1"}));
    EXPECT_EQ(Rows("SELECT TB06_PK FROM TB06_PROVINCE"), (std::vector<std::string>{"RA"}));

    LoadProvinces(source, {});
    // Fresh arguments, so the progress hook of the first run is not called again. CloseSourceAtEnd
    // is set to show that it has no effect on an empty source.
    SyncArguments closing;
    closing.CloseSourceAtEnd = true;
    Sync(source, "TB06_PROVINCE", {SyncOption::DeleteMissing, SyncOption::InsertNew}, "TB06_PK", {}, closing);
    EXPECT_TRUE(Rows("SELECT TB06_PK FROM TB06_PROVINCE").empty());
    EXPECT_TRUE(source.Active()) << "an empty source is left as it was";
}

TEST_F(SyncTest, AFailedInsertReportsTheStatementTheParametersAndTheRow) {
    TNRAMTable source("T_TB06");
    // EmptyTarget means no lookup, so the repeated FC goes straight to the insert and breaks the
    // primary key. RA stands behind it to show that the run ends there.
    LoadProvinces(source, {{std::string("FC"), std::string("Forlì")},
                           {std::string("FC"), std::string()},
                           {std::string("RA"), {}}});
    SyncArguments arguments;
    arguments.CloseSourceAtEnd = true;
    std::string error = ErrorText([&] {
        Sync(source, "TB06_PROVINCE", {SyncOption::EmptyTarget, SyncOption::InsertNew}, "TB06_PK", {},
             arguments);
    });
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("PK_TB06_PROVINCE"), std::string::npos)
        << "the server's error: " << view.errors[0];
    // With the exception raised, the report travels in its text, so no second box may appear.
    EXPECT_TRUE(view.messages.empty());
    // The report is made of the server's error, the statement's lines joined by CRLF, each
    // parameter with its type, a blank line and the source's current record. An empty text is
    // marked <emptystring> among the parameters, but left blank among the record values.
    EXPECT_EQ(
        error,
        view.errors[0] +
            "\r\nINSERT INTO TB06_PROVINCE (\r\n  TB06_PK,\r\n  TB06_DES\r\n) VALUES (\r\n  :TB06_PK,\r\n"
            "  :TB06_DES\r\n)\r\nTB06_PK=FC [ftString]\r\nTB06_DES=<emptystring> [ftString]\r\n\r\n"
            "Current record values:\r\nTB06_PK=FC\r\nTB06_DES=");
    // The second insert is counted before it runs, so the counter says 2 while the table holds one
    // row.
    EXPECT_EQ(Counters(), (std::vector<int>{0, 2, 0, 0, 0})) << "the failed row stays counted";
    EXPECT_EQ(Rows("SELECT TB06_PK FROM TB06_PROVINCE"), (std::vector<std::string>{"FC"}))
        << "without a transaction the rows before stay";
    EXPECT_FALSE(source.Active()) << "closed also when the phase ends by an error";
}

TEST_F(SyncTest, WithoutRaisingAFailedRowShowsTwoBoxesAndTheRunGoesOn) {
    TNRAMTable source("T_TB06");
    LoadProvinces(source, {{std::string("FC"), std::string("a")},
                           {std::string("FC"), std::string("b")},
                           {std::string("RA"), {}}});
    SyncArguments arguments;
    // Raising is the default, as the test before shows. Switched off, the report that would have
    // been the exception's text goes to view.messages, next to the server's error in view.errors.
    arguments.RaiseOnError = false;
    Sync(source, "TB06_PROVINCE", {SyncOption::EmptyTarget, SyncOption::InsertNew}, "TB06_PK", {}, arguments);
    EXPECT_EQ(view.errors.size(), 1u);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("\r\nTB06_DES=b [ftString]\r\n"), std::string::npos) << view.messages[0];
    // All three attempts are counted, the refused one included, so the count is one higher than
    // the number of rows stored.
    EXPECT_EQ(Counters(), (std::vector<int>{0, 3, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT TB06_PK, TB06_DES FROM TB06_PROVINCE ORDER BY 1"),
              (std::vector<std::string>{"FC|a", "RA|~"}));
}

TEST_F(SyncTest, NamesThatAreNoPlainIdentifiersStopEverythingBeforeAnyStatement) {
    Execute("INSERT INTO TB06_PROVINCE (TB06_PK) VALUES ('XX')");
    struct Case {
        const char* what;
        TFieldDefs fields;
        std::string keys;
        const char* error;
    };
    const Case cases[] = {
        {"a field name with SQL in it",
         {{"TB06_PK", ftString, 2}, {"TB06_DES) VALUES (1); --", ftString, 5}},
         "TB06_PK",
         "Il nome di campo \"TB06_DES) VALUES (1); --\" di T_TB06 non è un identificatore SQL semplice"},
        {"a quoted name", {{"\"TB06_PK\"", ftString, 2}}, "TB06_PK", "\"\"TB06_PK\"\""},
        {"a key the source lacks",
         {{"TB06_PK", ftString, 2}},
         "TB06_DES",
         "Il campo chiave TB06_DES non è un campo"},
    };
    for (const Case& c : cases) {
        TNRAMTable source("T_TB06");
        // The names are checked even though the source has no rows. They become part of the
        // statement text, where a parameter cannot stand for a column name.
        source.Load(c.fields, {});
        std::string error = ErrorText([&] {
            Sync(source, "TB06_PROVINCE", {SyncOption::EmptyTarget, SyncOption::InsertNew}, c.keys);
        });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        // EmptyTarget was requested, so the surviving XX proves that the check comes before the
        // emptying.
        EXPECT_EQ(Rows("SELECT TB06_PK FROM TB06_PROVINCE"), (std::vector<std::string>{"XX"})) << c.what;
    }
}

TEST_F(SyncTest, AComparisonThatCannotBeMadeNamesTheField) {
    Execute("INSERT INTO SYNC_T (K, CODE) VALUES (1, 12)");
    TNRAMTable source("T_SYNC");
    // The text "dodici" cannot be turned into a number to compare with the stored 12, whereas a
    // text "12" compares as equal. The run must end with an error instead of treating the row as
    // different.
    source.Load({{"K", ftInteger}, {"CODE", ftString, 10}}, {{std::int64_t{1}, std::string("dodici")}});
    std::string error = ErrorText([&] { Sync(source, "SYNC_T", {SyncOption::UpdateChanged}, "K"); });
    // rfind with position 0 finds the text only at the very start, so this is a prefix check.
    EXPECT_EQ(error.rfind("VarCompareValue: ", 0), 0u) << error;
    EXPECT_NE(error.find(" fieldname=CODE [ftString]"), std::string::npos) << error;
}

TEST_F(SyncTest, HooksDropRowsAndStopTheRun) {
    Execute("INSERT INTO TB06_PROVINCE (TB06_PK, TB06_DES) VALUES ('RA', 'vecchia')");
    TNRAMTable source("T_TB06");
    // Each row takes another way: BO is ignored by the progress hook, FC is skipped just before
    // its insert, RA is found and updated, and PR is never reached because of the abort.
    LoadProvinces(source, {{std::string("BO"), std::string("Bologna")},
                           {std::string("FC"), std::string("Forlì")},
                           {std::string("RA"), std::string("Ravenna")},
                           {std::string("PR"), std::string("Parma")}});
    std::vector<std::string> seen;
    SyncArguments arguments;
    arguments.hooks.OnSyncProgress = [&](SyncDataset walked, int row, int total, const std::string& table,
                                         TSyncAction& action, int phase) {
        seen.push_back("progress " + std::to_string(row) + "/" + std::to_string(total) + " " + table + " " +
                       std::to_string(phase));
        EXPECT_EQ(std::get<TNRAMTable*>(walked), &source);
        if (row == 1)
            action = TSyncAction::saIgnore;
    };
    // The hook reads the source's current record, so the source has to stand on the row whose
    // statement is about to run.
    arguments.hooks.OnBeforeStatement = [&](TStatementKind kind, TNRAMTable*, SyncStatementRef,
                                            const std::string&, TSyncAction& action) {
        if (kind == TStatementKind::skInsert && source.FieldByName("TB06_PK").AsString() == "FC")
            action = TSyncAction::saSkip;
    };
    arguments.hooks.OnAfterStatement = [&](TStatementKind kind, SyncDataset, SyncStatementRef concerned,
                                           const std::string&, const SyncCounters& now, bool& abort) {
        // std::get throws if the variant holds something else, so this also checks that the hook
        // receives the lookup result and not the statement.
        auto* stored = std::get<platform::firebird::ResultSet*>(concerned);
        seen.push_back("after " + std::to_string(static_cast<int>(kind)) + " " +
                       stored->FieldByName("TB06_DES").AsText() + " upd=" + std::to_string(now.UpdatedCount));
        abort = true;
    };
    Sync(source, "TB06_PROVINCE", {SyncOption::InsertNew, SyncOption::UpdateChanged}, "TB06_PK", {},
         arguments);
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 1/4 TB06_PROVINCE 1", "progress 2/4 TB06_PROVINCE 1",
                                              "progress 3/4 TB06_PROVINCE 1", "after 2 Ravenna upd=1"}))
        << "the lookup is reopened to show the row as now stored; the abort ends the run";
    // FC counts twice, as inserted and as skipped: the insert is counted before the hook turns it
    // down. BO counts only as ignored, RA as updated, and PR not at all.
    EXPECT_EQ(Counters(), (std::vector<int>{1, 1, 0, 1, 1}));
    // Neither BO nor FC was stored, although the inserted counter says 1.
    EXPECT_EQ(Rows("SELECT TB06_PK FROM TB06_PROVINCE ORDER BY 1"), (std::vector<std::string>{"RA"}));
}

TEST_F(SyncTest, TheTargetsColumnsCanDecideWhatIsWritten) {
    TNRAMTable source("T_TB06");
    source.Load({{"TB06_PK", ftString, 2},
                 {"TB06_DES", ftString, 50},
                 {"TB06_REGIONE", ftString, 50},
                 {"TB06_NUM_COMUNI", ftInteger},
                 {"TB06_NOTA", ftString, 20}},
                {{std::string("FC"), std::string("Forlì-Cesena"), std::string("Emilia-Romagna"),
                  std::int64_t{30}, std::string("non una colonna")}});
    // By default the insert names every source field, so the server refuses TB06_NOTA. Nothing is
    // stored, which lets the next sync insert the same FC row.
    EXPECT_NE(ErrorText([&] {
                  Sync(source, "TB06_PROVINCE", {SyncOption::InsertNew}, "TB06_PK");
              }).find("TB06_NOTA"),
              std::string::npos)
        << "the source's own fields include one the table lacks";
    SyncArguments arguments;
    // Now the table's columns make up the statement and the source is only asked for their values.
    // A surplus source field such as TB06_NOTA is passed over.
    arguments.UseTargetFieldList = true;
    Sync(source, "TB06_PROVINCE", {SyncOption::InsertNew}, "TB06_PK", {}, arguments);
    EXPECT_EQ(Rows("SELECT TB06_PK, TB06_DES, TB06_REGIONE, TB06_NUM_COMUNI FROM TB06_PROVINCE"),
              (std::vector<std::string>{"FC|Forlì-Cesena|Emilia-Romagna|30"}));

    // The opposite mismatch is an error: with the table's columns in charge, each must exist in
    // the source. This source has only TB06_PK and TB06_DES, so the run stops at TB06_REGIONE
    // instead of writing a null there.
    TNRAMTable narrow("T_TB06");
    LoadProvinces(narrow, {{std::string("RA"), std::string("Ravenna")}});
    EXPECT_EQ(
        ErrorText([&] { Sync(narrow, "TB06_PROVINCE", {SyncOption::InsertNew}, "TB06_PK", {}, arguments); }),
        "La colonna TB06_REGIONE di TB06_PROVINCE non è un campo di T_TB06");
}
