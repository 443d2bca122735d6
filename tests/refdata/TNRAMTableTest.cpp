/*
 * Drives an in-memory table through its public calls and compares field texts, record positions,
 * automatic row numbers and error messages with fixed expectations. The helpers load a two-field
 * table, add a record by Append or Insert followed by an assignment and Post, and read a whole
 * column back while the cursor stays put. That cursor is the state the tests lean on: Insert works
 * before the current record, Next and Locate move it, and a failed search leaves it alone. The
 * table must be open before records are added, through Load or through AddField and then Open.
 */
#include "refdata/TNRAMTable.h"

#include "common/RinnovoError.h"
#include "support/ErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// ROW (integer) and NAME (text of 20), loaded with the given values and open on the first record.
void LoadRows(TNRAMTable& table, const std::vector<TRecordValues>& rows) {
    table.Load({{"ROW", TFieldType::ftInteger}, {"NAME", TFieldType::ftString, 20}}, rows);
}

// A number n gives a record with ROW n and NAME "r" followed by n, so 20 comes with "r20".
// Repeated numbers stay separate records.
void LoadNumbered(TNRAMTable& table, const std::vector<std::int64_t>& numbers) {
    std::vector<TRecordValues> rows;
    for (std::int64_t n : numbers)
        rows.push_back({n, "r" + std::to_string(n)});
    LoadRows(table, rows);
}

// One field's text in every record, in table order, read without moving the cursor.
std::vector<std::string> Column(TNRAMTable& table, const std::string& field) {
    std::vector<std::string> texts;
    int index = table.FieldByName(field).Index();
    for (int r = 0; r < table.RecordCount(); ++r)
        texts.push_back(ValueText(table.RecordValues(r)[static_cast<size_t>(index)]));
    return texts;
}

// With append false the cursor decides where the record lands. The assignment of NAME is needed:
// Post drops a new record to which nothing was assigned.
void AddNamed(TNRAMTable& table, bool append, const std::string& name) {
    append ? table.Append() : table.Insert();
    table.FieldByName("NAME").SetAsString(name);
    table.Post();
}

// ASSERT_TRUE returns from this helper only, so a name that is not found marks the test as failed
// while the caller runs on with the cursor unmoved.
void GoTo(TNRAMTable& table, const std::string& name) {
    ASSERT_TRUE(table.Locate("NAME", {name}));
}

// The dialogs' table of open network files.
void DefineFileTable(TNRAMTable& table) {
    table.AddField("FILE_USER", TFieldType::ftString, 128);
    table.AddField("FILE_PATH", TFieldType::ftString, 255);
    table.AddField("FILE_ID", TFieldType::ftInteger);
}

} // namespace

TEST(TNRAMTable, RowNumbersOfAppendsAndOfInsertsBeforeARecord) {
    TNRAMTable table("T_ROWS");
    LoadRows(table, {});
    // The field is defined as ROW; the lower-case name works because field names are matched
    // without regard to case.
    table.SetRowIDfield("row");
    for (const char* name : {"a", "b", "c"})
        AddNamed(table, true, name);
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"10", "20", "30"}));

    // An insert takes the midpoint of its neighbours, rounded down: 15 between 10 and 20, 12
    // between 10 and 15, 11 between 10 and 12.
    GoTo(table, "b");
    AddNamed(table, false, "before 20");
    EXPECT_EQ(table.FieldByName("ROW").AsInteger(), 15) << "the cursor stays on the posted record";
    AddNamed(table, false, "before 15");
    AddNamed(table, false, "before 12");
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"10", "11", "12", "15", "20", "30"}));

    // No whole number is left between 10 and 11, so the records from 11 on move up by the interval
    // of 10: 11 to 21, 12 to 22, 15 to 25, 20 to 30, 30 to 40. The new record then gets the
    // midpoint of 10 and 21, which is 15.
    AddNamed(table, false, "before 11");
    EXPECT_EQ(table.NextRowID(), 15);
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"10", "15", "21", "22", "25", "30", "40"}));
    EXPECT_EQ(Column(table, "NAME"),
              (std::vector<std::string>{"a", "before 11", "before 12", "before 15", "before 20", "b", "c"}));
}

TEST(TNRAMTable, RowNumberFitsWhereTheNewRecordLands) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> numbers;
        int current; // record made current, from 1; 0 moves past the last record
        bool append;
        std::int64_t expected;
        std::vector<std::string> order;
    };
    // Before the first record the lower neighbour counts as 0, so 10 gives 5. With {1, 2} nothing
    // fits between 0 and 1: both move up by 10 and half of 11, rounded down, is 5. In {30, 10} the
    // expected 20 is the midpoint of 10 and 30 although 10 stands after the insert position;
    // counting from 0 would give 15.
    const Case cases[] = {
        {"empty table", {}, 0, false, 10, {"10"}},
        {"before the first", {10, 20, 30}, 1, false, 5, {"5", "10", "20", "30"}},
        {"before the only record", {10}, 1, false, 5, {"5", "10"}},
        {"before the last", {10, 20, 30}, 3, false, 25, {"10", "20", "25", "30"}},
        {"past the last", {10, 20, 30}, 0, false, 40, {"10", "20", "30", "40"}},
        {"append from the first", {10, 20, 30}, 1, true, 40, {"10", "20", "30", "40"}},
        {"no room above zero", {1, 2}, 1, false, 5, {"5", "11", "12"}},
        {"numbers out of order", {30, 10}, 1, false, 20, {"20", "30", "10"}},
    };
    for (const Case& c : cases) {
        TNRAMTable table;
        LoadNumbered(table, c.numbers);
        table.SetRowIDfield("ROW");
        // With current 0 the cursor walks to Eof, where Insert has no record to stand before and
        // numbers like an append: 30 + 10 gives 40. Otherwise current - 1 steps from the first
        // record reach the wanted one.
        while (c.current == 0 && !table.Eof())
            table.Next();
        for (int i = 1; i < c.current; ++i)
            table.Next();
        AddNamed(table, c.append, "new");
        EXPECT_EQ(table.NextRowID(), c.expected) << c.what;
        EXPECT_EQ(Column(table, "ROW"), c.order) << c.what;
    }
}

// The append sees a highest number of 0 and gives 10. The insert finds no room between 0 and 0, so
// the two records move up by 10, to 10 and 20, and the new one gets 5.
TEST(TNRAMTable, RecordsWithoutNumberCountAsZero) {
    TNRAMTable table;
    LoadRows(table, {{std::monostate(), "x"}});
    table.SetRowIDfield("ROW");
    AddNamed(table, true, "appended");
    EXPECT_EQ(table.NextRowID(), 10);
    table.First();
    AddNamed(table, false, "first");
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"5", "10", "20"}));
}

TEST(TNRAMTable, RowIDintervalTakesPositiveStepsOnly) {
    TNRAMTable table;
    LoadRows(table, {});
    table.SetRowIDfield("ROW");
    EXPECT_EQ(table.RowIDinterval(), 10);
    for (int ignored : {0, -5}) {
        table.SetRowIDinterval(ignored);
        EXPECT_EQ(table.RowIDinterval(), 10) << ignored;
    }
    table.SetRowIDinterval(3);
    AddNamed(table, true, "a");
    AddNamed(table, true, "b");
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"3", "6"}));
}

TEST(TNRAMTable, UnknownRowIDfieldFailsBeforeAnyRecordIsMade) {
    for (std::vector<std::int64_t> numbers :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{10, 20}}) {
        TNRAMTable table("T_ROWS");
        LoadNumbered(table, numbers);
        // An unknown name raises nothing here; the error comes with Append or Insert, before the
        // state leaves dsBrowse, so no half-made record stays behind.
        table.SetRowIDfield("NOPE");
        EXPECT_EQ(ErrorText([&] { table.Append(); }), "T_ROWS: campo \"NOPE\" non trovato");
        EXPECT_EQ(ErrorText([&] { table.Insert(); }), "T_ROWS: campo \"NOPE\" non trovato");
        EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(table.RecordCount(), static_cast<int>(numbers.size()));
    }
}

TEST(TNRAMTable, NewRecordNeverAssignedIsDropped) {
    TNRAMTable table;
    LoadNumbered(table, {10, 20});
    // Standing on the second record lets the check below tell a restored cursor from one reset to
    // the first record.
    table.Next();

    table.Append();
    table.Post();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "r20") << "the cursor is back where it was";

    table.SetRowIDfield("ROW");
    table.Insert();
    EXPECT_FALSE(table.InsertTouched()) << "the automatic number is no change";
    table.First(); // moving away posts the pending record
    EXPECT_EQ(table.RecordCount(), 2);

    table.Append();
    table.FieldByName("NAME").SetAsString("");
    EXPECT_TRUE(table.InsertTouched());
    table.Post();
    EXPECT_EQ(table.RecordCount(), 3) << "assigning an empty text is still an assignment";
}

TEST(TNRAMTable, EditPostAndCancel) {
    TNRAMTable table("T_FILE");
    LoadNumbered(table, {10, 20});
    // One reference serves the whole test: the field reads and writes the record that is current
    // at the time of the call, so it gives "r10" first and "r20" after the move.
    TField& name = table.FieldByName("NAME");
    EXPECT_EQ(ErrorText([&] { name.SetAsString("x"); }),
              "T_FILE: la tabella non è in inserimento o in modifica");

    table.Edit();
    name.SetAsString("changed");
    table.Cancel();
    EXPECT_EQ(name.AsString(), "r10");

    table.Edit();
    name.SetAsString("changed");
    table.Post();
    EXPECT_EQ(Column(table, "NAME"), (std::vector<std::string>{"changed", "r20"}));
    EXPECT_EQ(table.RecNo(), 1);

    table.Next();
    table.Insert();
    name.SetAsString("dropped");
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(name.AsString(), "r20");

    // Close drops the records, so the reopened table has nothing for Edit to work on.
    table.Close();
    table.Open();
    EXPECT_EQ(ErrorText([&] { table.Edit(); }), "T_FILE: nessun record da modificare");
}

TEST(TNRAMTable, ClosingDiscardsRowsAndKeepsFields) {
    TNRAMTable table("T_FILE");
    DefineFileTable(table);
    EXPECT_EQ(ErrorText([&] { table.Append(); }), "T_FILE: tabella non aperta");
    table.Open();
    for (int id : {1, 2}) {
        table.Append();
        table.FieldByName("file_user").SetAsString("PC" + std::to_string(id));
        table.FieldByName("FILE_ID").SetAsInteger(id);
        table.Post();
    }
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(ErrorText([&] { table.AddField("MORE", TFieldType::ftInteger); }),
              "T_FILE: i campi non si possono cambiare con la tabella aperta");

    table.Close();
    EXPECT_EQ(table.RecordCount(), 0);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.FieldCount(), 3);
    // Without a current record a field reads as null instead of failing.
    EXPECT_TRUE(table.FieldByName("FILE_ID").IsNull());
}

TEST(TNRAMTable, FieldListRefusesWhatItCannotHold) {
    TNRAMTable table("T_X");
    DefineFileTable(table);
    // Names that differ only in case count as the same field, and the message quotes the spelling
    // used in the call.
    EXPECT_EQ(ErrorText([&] { table.AddField("file_id", TFieldType::ftSmallint); }),
              "T_X: campo \"file_id\" già definito");
    EXPECT_EQ(ErrorText([&] { table.AddField("C", TFieldType::ftCursor); }),
              "T_X: tipo di campo ftCursor non gestito per il campo \"C\"");
    EXPECT_EQ(ErrorText([&] { table.FieldByName("FILE_SIZE"); }), "T_X: campo \"FILE_SIZE\" non trovato");
    EXPECT_EQ(table.FindField("FILE_SIZE"), nullptr);
}

TEST(TNRAMTable, FieldsKeepTheirTypeAndSize) {
    TNRAMTable table;
    table.Load({{"CODE", TFieldType::ftString, 3},
                {"TOWN", TFieldType::ftString, 4},
                {"QTY", TFieldType::ftInteger},
                {"NOTE", TFieldType::ftMemo, 3}},
               {});
    table.Append();
    table.FieldByName("CODE").SetAsString("ABCDEF");
    table.FieldByName("TOWN").SetAsString("Città di Castello");
    table.FieldByName("QTY").SetAsString("7");
    // The size of 3 sets no limit for a memo, unlike the string fields, where "ABCDEF" ends up as
    // "ABC".
    table.FieldByName("NOTE").SetAsString("memo texts are not cut");
    table.Post();
    EXPECT_EQ(table.FieldByName("CODE").AsString(), "ABC");
    EXPECT_EQ(table.FieldByName("TOWN").AsString(), "Citt");
    EXPECT_EQ(table.FieldByName("QTY").Value(), FieldValue(std::int64_t{7}));
    EXPECT_EQ(table.FieldByName("NOTE").AsString(), "memo texts are not cut");

    table.Edit();
    // Five accented letters take ten bytes in UTF-8; the cut to 4 must keep four whole letters,
    // which are eight bytes.
    table.FieldByName("TOWN").SetAsString("àèìòù");
    // Empty text sets a number field to null, which AsInteger reads as 0. The refused "seven"
    // leaves both that null and the edit in place, so the Post below still works.
    table.FieldByName("QTY").SetAsString("");
    EXPECT_THROW(table.FieldByName("QTY").SetAsString("seven"), RinnovoError);
    table.Post();
    EXPECT_EQ(table.FieldByName("TOWN").AsString(), "àèìò") << "characters, not bytes";
    EXPECT_TRUE(table.FieldByName("QTY").IsNull());
    EXPECT_EQ(table.FieldByName("QTY").AsInteger(), 0);
}

TEST(TNRAMTable, LocateMatchesEveryKeyExactly) {
    TNRAMTable table("T_TB06");
    table.Load(
        {{"PROV", TFieldType::ftString, 2}, {"COD", TFieldType::ftInteger}, {"NAME", TFieldType::ftString}},
        {{"MI", std::int64_t{7}, "Milano"},
         {"MI", std::int64_t{8}, "Monza"},
         {"RM", std::int64_t{7}, "Roma"}});
    // Key fields are separated by a semicolon or a comma and need one value each, in the same
    // order.
    EXPECT_TRUE(table.Locate("PROV;COD", {"RM", std::int64_t{7}}));
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "Roma");
    EXPECT_TRUE(table.Locate("prov, cod", {"MI", "8"})) << "the key text is read as the field's number";
    EXPECT_EQ(table.RecNo(), 2);

    EXPECT_FALSE(table.Locate("PROV;COD", {"mi", std::int64_t{7}})) << "letter case counts";
    // Cut to the field's two characters, "MIX" would become "MI" and match the first record.
    EXPECT_FALSE(table.Locate("PROV", {"MIX"})) << "a key longer than the field is not cut to fit";
    EXPECT_EQ(table.RecNo(), 2) << "a failed search leaves the cursor";

    EXPECT_THROW(table.Locate("COD", {"eight"}), RinnovoError) << "a bad key is no missing row";
    EXPECT_EQ(ErrorText([&] { table.Locate("PROV;COD", {"MI"}); }),
              "T_TB06: la ricerca ha 1 valori per 2 campi chiave");
    EXPECT_THROW(table.Locate("PROVINCIA", {"MI"}), RinnovoError);
}

// The first search on a set of keys indexes the records by them: the index must follow every
// change of the records, and find what the walk over the records found.
TEST(TNRAMTable, KeyedSearchesFollowEveryChangeOfTheRecords) {
    TNRAMTable table("T_X");
    LoadNumbered(table, {10, 20, 20, 30});
    // RecNo counts from 1, so 0 is free to mean not found. A hit also moves the cursor, which
    // later steps rely on.
    auto found = [&](std::int64_t row) { return table.Locate("ROW", {row}) ? table.RecNo() : 0; };
    EXPECT_EQ(found(20), 2) << "of two records with the key, the first";
    EXPECT_EQ(found(40), 0);

    table.Append();
    table.FieldByName("ROW").SetAsInteger(40);
    table.Post();
    EXPECT_EQ(found(40), 5) << "an appended record";
    table.First();
    AddNamed(table, false, "before the first");
    EXPECT_EQ(found(30), 5) << "the records after an insert moved on";
    // Besides checking the position, this puts the cursor on the first record with 20, the one
    // that Edit changes next.
    ASSERT_EQ(found(20), 3);
    table.Edit();
    table.FieldByName("ROW").SetAsInteger(25);
    table.Post();
    EXPECT_EQ(found(25), 3) << "an edited key";
    EXPECT_EQ(found(20), 4) << "the other record of the old key";
    EXPECT_TRUE(table.Locate("ROW;NAME", {std::int64_t{20}, "r20"})) << "another set of keys";
    EXPECT_EQ(table.RecNo(), 4);

    LoadNumbered(table, {10, 11});
    table.SetRowIDfield("ROW");
    // Searching before the insert makes sure an index by ROW exists when the renumbering turns 11
    // into 21.
    ASSERT_EQ(found(11), 2);
    AddNamed(table, false, "no number free between 10 and 11");
    EXPECT_EQ(Column(table, "ROW"), (std::vector<std::string>{"10", "15", "21"}));
    EXPECT_EQ(found(21), 3) << "renumbered records";
    EXPECT_EQ(found(11), 0);

    // Zero and minus zero compare equal but differ in their bits, so an index keyed on raw bits
    // would find record 3 instead of 1. NaN is not equal even to itself.
    table.Load({{"F", TFieldType::ftFloat}}, {{0.0}, {std::nan("")}, {-0.0}});
    EXPECT_TRUE(table.Locate("F", {-0.0}));
    EXPECT_EQ(table.RecNo(), 1) << "-0 is 0";
    EXPECT_FALSE(table.Locate("F", {std::nan("")})) << "NaN matches nothing";
    table.Close();
    table.Open();
    EXPECT_FALSE(table.Locate("F", {0.0})) << "a table opened again is empty";
}

TEST(TNRAMTable, BookmarksFollowTheirRecord) {
    TNRAMTable table("T_X");
    LoadNumbered(table, {10, 20});
    table.Next();
    // The bookmark stands for the record, not its position: taken at record 2, it leads to record
    // 3 once another is inserted ahead.
    TBookmark second = table.GetBookmark();
    table.First();
    AddNamed(table, false, "inserted before the first");
    table.GotoBookmark(second);
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "r20");
    EXPECT_EQ(table.RecNo(), 3);

    table.Close();
    table.Open();
    EXPECT_FALSE(table.BookmarkValid(second));
    EXPECT_EQ(ErrorText([&] { table.GotoBookmark(second); }), "T_X: record non trovato");
}

TEST(TNRAMTable, LoadReplacesFieldsAndRowsOrChangesNothing) {
    TNRAMTable table("T_SYTC");
    DefineFileTable(table);
    // The text "1" is converted to the integer type of KEY. The blob text gets an explicit length
    // because its first byte is zero and would otherwise end it.
    table.Load(
        {{"KEY", TFieldType::ftInteger}, {"WHEN", TFieldType::ftDateTime}, {"DATA", TFieldType::ftBlob}},
        {{"1", 41395.5, std::string("\x00\xff", 2)}, {std::int64_t{2}, std::monostate(), std::monostate()}});
    EXPECT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(table.FindField("FILE_USER"), nullptr);

    std::vector<std::string> walked;
    for (table.First(); !table.Eof(); table.Next())
        walked.push_back(table.FieldByName("KEY").AsString() + ":" +
                         std::to_string(table.FieldByName("WHEN").AsFloat()));
    EXPECT_EQ(walked, (std::vector<std::string>{"1:41395.500000", "2:0.000000"}));
    table.First();
    EXPECT_EQ(table.FieldByName("DATA").AsString(), std::string("\x00\xff", 2));

    // The three failing loads have a row without values, a text that is no integer, and two names
    // that differ only in case. After them the fields, records and cursor of the good load must
    // still be there.
    EXPECT_EQ(ErrorText([&] {
                  table.Load({{"KEY", TFieldType::ftInteger}}, {{std::int64_t{1}}, {}});
              }),
              "T_SYTC: il record 2 ha 0 valori invece di 1");
    EXPECT_THROW(table.Load({{"KEY", TFieldType::ftInteger}}, {{"x"}}), RinnovoError);
    EXPECT_THROW(table.Load({{"A", TFieldType::ftInteger}, {"a", TFieldType::ftString}}, {}), RinnovoError);
    EXPECT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName("KEY").AsInteger(), 1);
}

TEST(TNRAMTable, DataChangeNoticesWaitWhileControlsAreDisabled) {
    TNRAMTable table;
    LoadNumbered(table, {10});
    int notices = 0;
    table.SetOnDataChange([&] { ++notices; });
    table.Next();
    EXPECT_EQ(notices, 1);

    notices = 0;
    // Disabling nests: two calls need two EnableControls, and the changes made meanwhile are
    // merged into one notice, sent by the last of them.
    table.DisableControls();
    table.DisableControls();
    AddNamed(table, true, "a");
    table.First();
    table.EnableControls();
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(table.ControlsDisabled());
    table.EnableControls();
    EXPECT_EQ(notices, 1);
    table.EnableControls();
    EXPECT_EQ(notices, 1) << "a span with nothing changed sends no notice";
}
