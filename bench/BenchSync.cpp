// Times SyncDatasetToTable on one database against loops written straight on the client library
// (one prepared statement each, a fixed message, values already in the database's character set),
// the rounds of each pair side by side, five rounds each (three for the largest), min/median/max of
// the process's processor time:
// - filling an emptied table with 20,000 and 200,000 rows in one transaction ({EmptyTarget,
//   InsertNew}), against a raw insert loop; the larger shows that the cost grows with the rows;
// - the field dictionary's path: a table emptied first, then {InsertNew} with a lookup of each
//   row's key before its insert, 20,000 rows with a memo and a few repeated keys, against a raw
//   loop of a prepared select and a prepared insert per row in one transaction;
// - {DeleteMissing} on a table of 2,000 and 20,000 rows of which a tenth is missing from the
//   source: the delete phase's keyed search in the source per stored row, then the lookups of the
//   insert/update phase; the larger shows that it grows with the rows.
// Checked: every count the sync gives, and that the filled table and the raw loop's hold every row
// alike, column by column.
#include "BenchDatabaseSession.h"
#include "BenchReport.h"
#include "common/DateTime.h"
#include "common/UpdateLog.h"
#include "database/OpenDatabase.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/Clock.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Timestamps.h"
#include "refdata/InMemDatasetUtils.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

namespace {

const char* const TableColumns = "(K INTEGER NOT NULL PRIMARY KEY, DES VARCHAR(60), CAP VARCHAR(5), "
                                 "ABITANTI INTEGER, SUPERFICIE DOUBLE PRECISION, AGGIORNATO TIMESTAMP)";
// The field dictionary's columns.
const char* const DictionaryColumns = "(IDIOMA VARCHAR(5) NOT NULL, FIELDNAME VARCHAR(63) NOT NULL, "
                                      "DESCRIZIONE VARCHAR(100), NOTE BLOB SUB_TYPE TEXT, "
                                      "PRIMARY KEY (IDIOMA, FIELDNAME))";

void LoadSource(TNRAMTable& source, int rows, int firstKey = 1) {
    std::vector<TRecordValues> records;
    records.reserve(static_cast<size_t>(rows));
    for (int i = firstKey; i < firstKey + rows; ++i)
        records.push_back({std::int64_t{i}, "Comune numero " + std::to_string(i),
                           std::to_string(10000 + i % 90000), std::int64_t{i * 7}, i * 0.25,
                           EncodeDateTime({2024, 1 + i % 12, 1 + i % 28, 8, 30, 0, 0})});
    source.Load({{"K", TFieldType::ftInteger},
                 {"DES", TFieldType::ftString, 60},
                 {"CAP", TFieldType::ftString, 5},
                 {"ABITANTI", TFieldType::ftInteger},
                 {"SUPERFICIE", TFieldType::ftFloat},
                 {"AGGIORNATO", TFieldType::ftDateTime}},
                std::move(records));
}

// A dictionary as its transfer file defines it: every fourth row with a note, and one row in a
// hundred repeating the key of the row before it (stored once, then skipped).
void LoadDictionary(TNRAMTable& source, int rows) {
    static const char* const languages[] = {"IT", "EN", "DE", "FR"};
    std::vector<TRecordValues> records;
    records.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        int field = i % 100 == 99 ? i - 1 : i;
        records.push_back({languages[field % 4],
                           "TB" + std::to_string(field / 4) + "_CAMPO_" + std::to_string(field % 7),
                           "Descrizione del campo numero " + std::to_string(field),
                           i % 4 == 0 ? FieldValue("Nota sul campo " + std::to_string(i) + "\r\nseconda riga")
                                      : FieldValue()});
    }
    source.Load({{"IDIOMA", TFieldType::ftString, 5},
                 {"FIELDNAME", TFieldType::ftString, 63},
                 {"DESCRIZIONE", TFieldType::ftString, 100},
                 {"NOTE", TFieldType::ftMemo}},
                std::move(records));
}

// The processor time of the whole process (the database engine runs in it, its threads included):
// on a machine shared with other work the wall clock would also count the time spent waiting for
// a processor.
double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(double start) {
    return ProcessSeconds() - start;
}

// The two of a pair in turn, each first in every other round.
void SideBySide(int rounds, std::vector<double>& sync, const std::function<double()>& timeSync,
                std::vector<double>& raw, const std::function<double()>& timeRaw,
                const std::function<void(int round)>& check = {}) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            sync.push_back(timeSync());
            raw.push_back(timeRaw());
        } else {
            raw.push_back(timeRaw());
            sync.push_back(timeSync());
        }
        if (check)
            check(round);
    }
}

// A wrong result of the work measured: the bench fails.
void Expect(bool holds, const std::string& what) {
    if (!holds)
        throw std::runtime_error(what);
}

// The rows a table holds are deleted and their old versions collected (a full read does that) before
// a round is timed, so that no round pays for the garbage of another.
void Clean(DatabaseConnection& connection, const std::string& table) {
    connection.ExecuteDirectly("DELETE FROM " + table);
    platform::firebird::Statement count(connection.Current(), {"SELECT COUNT(*) FROM " + table});
    count.Open().Close();
}

double TimeSync(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source) {
    Clean(connection, "BENCH_SYNC");
    double start = ProcessSeconds();
    connection.StartTransaction();
    SyncCounters counters;
    SyncDatasetToTable(connection, view, source, "BENCH_SYNC",
                       {SyncOption::EmptyTarget, SyncOption::InsertNew}, "K", {}, counters);
    connection.Commit();
    double seconds = Seconds(start);
    Expect(counters.InsertedCount == source.RecordCount(),
           "the sync inserted " + std::to_string(counters.InsertedCount) + " rows");
    return seconds;
}

// The client library's own interfaces: one prepared statement, one message laid out once.
double TimeRawLoop(DatabaseConnection& connection, TNRAMTable& source) {
    using namespace platform::firebird;
    Clean(connection, "BENCH_RAW");
    Firebird::IAttachment* raw = connection.Current().Raw();
    double start = ProcessSeconds();
    Call([&](Firebird::ThrowStatusWrapper* status) {
        Firebird::ITransaction* transaction = raw->startTransaction(status, 0, nullptr);
        const char* empty = "DELETE FROM BENCH_RAW";
        raw->execute(status, transaction, 0, empty, 3, nullptr, nullptr, nullptr, nullptr);
        const char* sql = "INSERT INTO BENCH_RAW (K, DES, CAP, ABITANTI, SUPERFICIE, AGGIORNATO) "
                          "VALUES (?, ?, ?, ?, ?, ?)";
        Firebird::IStatement* statement = raw->prepare(status, transaction, 0, sql, 3, 0);
        Firebird::IMessageMetadata* metadata = statement->getInputMetadata(status);
        std::vector<unsigned char> buffer(metadata->getMessageLength(status));
        std::vector<unsigned> offsets, nulls;
        for (unsigned i = 0; i < 6; ++i) {
            offsets.push_back(metadata->getOffset(status, i));
            nulls.push_back(metadata->getNullOffset(status, i));
        }
        auto putText = [&](unsigned index, const std::string& bytes) {
            auto length = static_cast<uint16_t>(bytes.size());
            std::memcpy(&buffer[offsets[index]], &length, sizeof length);
            std::memcpy(&buffer[offsets[index] + sizeof length], bytes.data(), bytes.size());
        };
        auto put = [&](unsigned index, const auto& value) {
            std::memcpy(&buffer[offsets[index]], &value, sizeof value);
        };
        source.First();
        while (!source.Eof()) {
            for (unsigned n : nulls)
                std::memset(&buffer[n], 0, sizeof(short));
            put(0, static_cast<int32_t>(source.Fields(0).AsInteger()));
            putText(1, source.Fields(1).AsString());
            putText(2, source.Fields(2).AsString());
            put(3, static_cast<int32_t>(source.Fields(3).AsInteger()));
            put(4, source.Fields(4).AsFloat());
            put(5, TimestampFromDays(source.Fields(5).AsFloat()));
            statement->execute(status, transaction, metadata, buffer.data(), nullptr, nullptr);
            source.Next();
        }
        metadata->release();
        statement->free(status);
        transaction->commit(status);
    });
    return Seconds(start);
}

// The dictionary refresh's path: the table emptied, then every row looked up by its key and
// inserted when it is not there, in one transaction.
double TimeDictionarySync(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source) {
    Clean(connection, "BENCH_DICT");
    double start = ProcessSeconds();
    connection.StartTransaction();
    connection.Q_UpdateDB().SetLines({"DELETE FROM BENCH_DICT"});
    connection.Q_UpdateDB().Execute();
    SyncCounters counters;
    SyncDatasetToTable(connection, view, source, "BENCH_DICT", {SyncOption::InsertNew}, "IDIOMA,FIELDNAME",
                       {}, counters);
    connection.Commit();
    double seconds = Seconds(start);
    Expect(counters.InsertedCount + counters.SkippedCount == source.RecordCount() &&
               counters.SkippedCount > 0,
           "the dictionary sync inserted " + std::to_string(counters.InsertedCount) + " rows");
    return seconds;
}

// The same rows through a prepared select of the key and a prepared insert, straight on the client
// library, in one transaction.
double TimeRawLookupLoop(DatabaseConnection& connection, TNRAMTable& source) {
    using namespace platform::firebird;
    Clean(connection, "BENCH_DICT_RAW");
    Firebird::IAttachment* raw = connection.Current().Raw();
    double start = ProcessSeconds();
    int inserted = 0;
    Call([&](Firebird::ThrowStatusWrapper* status) {
        Firebird::ITransaction* transaction = raw->startTransaction(status, 0, nullptr);
        const char* empty = "DELETE FROM BENCH_DICT_RAW";
        raw->execute(status, transaction, 0, empty, 3, nullptr, nullptr, nullptr, nullptr);
        const char* lookupSql = "SELECT * FROM BENCH_DICT_RAW WHERE IDIOMA = ? AND FIELDNAME = ?";
        const char* insertSql = "INSERT INTO BENCH_DICT_RAW (IDIOMA, FIELDNAME, DESCRIZIONE, NOTE) "
                                "VALUES (?, ?, ?, ?)";
        Firebird::IStatement* lookup = raw->prepare(status, transaction, 0, lookupSql, 3,
                                                    Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        Firebird::IStatement* insert = raw->prepare(status, transaction, 0, insertSql, 3, 0);
        Firebird::IMessageMetadata* keys = lookup->getInputMetadata(status);
        Firebird::IMessageMetadata* row = lookup->getOutputMetadata(status);
        Firebird::IMessageMetadata* values = insert->getInputMetadata(status);
        std::vector<unsigned char> keyBuffer(keys->getMessageLength(status));
        std::vector<unsigned char> rowBuffer(row->getMessageLength(status));
        std::vector<unsigned char> valueBuffer(values->getMessageLength(status));
        // Where each value goes in its message, worked out once.
        struct Place {
            unsigned offset, nullOffset;
        };
        auto places = [&](Firebird::IMessageMetadata* metadata) {
            std::vector<Place> found;
            for (unsigned i = 0; i < metadata->getCount(status); ++i)
                found.push_back({metadata->getOffset(status, i), metadata->getNullOffset(status, i)});
            return found;
        };
        std::vector<Place> keyPlaces = places(keys), valuePlaces = places(values);
        auto putText = [&](std::vector<unsigned char>& buffer, const Place& place, const std::string& bytes) {
            auto length = static_cast<uint16_t>(bytes.size());
            std::memcpy(&buffer[place.offset], &length, sizeof length);
            std::memcpy(&buffer[place.offset + sizeof length], bytes.data(), bytes.size());
            std::memset(&buffer[place.nullOffset], 0, sizeof(short));
        };
        source.First();
        while (!source.Eof()) {
            std::string language = source.Fields(0).AsString();
            std::string field = source.Fields(1).AsString();
            putText(keyBuffer, keyPlaces[0], language);
            putText(keyBuffer, keyPlaces[1], field);
            Firebird::IResultSet* cursor =
                lookup->openCursor(status, transaction, keys, keyBuffer.data(), row, 0);
            bool found = cursor->fetchNext(status, rowBuffer.data()) == Firebird::IStatus::RESULT_OK;
            cursor->close(status);
            if (!found) {
                putText(valueBuffer, valuePlaces[0], language);
                putText(valueBuffer, valuePlaces[1], field);
                putText(valueBuffer, valuePlaces[2], source.Fields(2).AsString());
                short null = source.Fields(3).IsNull() ? -1 : 0;
                std::memcpy(&valueBuffer[valuePlaces[3].nullOffset], &null, sizeof null);
                if (!null) {
                    std::string note = source.Fields(3).AsString();
                    ISC_QUAD id{};
                    Firebird::IBlob* blob = raw->createBlob(status, transaction, &id, 0, nullptr);
                    blob->putSegment(status, static_cast<unsigned>(note.size()), note.data());
                    blob->close(status);
                    std::memcpy(&valueBuffer[valuePlaces[3].offset], &id, sizeof id);
                }
                insert->execute(status, transaction, values, valueBuffer.data(), nullptr, nullptr);
                ++inserted;
            }
            source.Next();
        }
        for (Firebird::IMessageMetadata* metadata : {keys, row, values})
            metadata->release();
        lookup->free(status);
        insert->free(status);
        transaction->commit(status);
    });
    double seconds = Seconds(start);
    Expect(inserted > 0 && inserted < source.RecordCount(),
           "the raw loop inserted " + std::to_string(inserted));
    return seconds;
}

// The delete phase on a table holding `rows` rows, a tenth of which the source lacks; rolled back,
// so that every round finds the same table.
double TimeDeleteMissing(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source, int missing) {
    double start = ProcessSeconds();
    connection.StartTransaction();
    SyncCounters counters;
    SyncDatasetToTable(connection, view, source, "BENCH_DELETE", {SyncOption::DeleteMissing}, "K", {},
                       counters);
    double seconds = Seconds(start);
    connection.Rollback();
    Expect(counters.DeletedCount == missing,
           "the sync deleted " + std::to_string(counters.DeletedCount) + " rows");
    return seconds;
}

// The rows both filled tables hold alike, column by column.
int RowsAlike(DatabaseConnection& connection) {
    platform::firebird::Statement statement(
        connection.Current(),
        {"SELECT COUNT(*) FROM BENCH_SYNC S JOIN BENCH_RAW R ON R.K = S.K AND R.DES = S.DES AND "
         "R.CAP = S.CAP AND R.ABITANTI = S.ABITANTI AND R.SUPERFICIE = S.SUPERFICIE AND "
         "R.AGGIORNATO = S.AGGIORNATO"});
    return statement.Open().Fields(0).AsInt32();
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_sync", argc, argv);
    TempDir dir;
    std::string path = dir.File("bench.fdb");
    BuildTestDatabase(path, "SYSDBA", "", {.charSet = "WIN1252"});
    BenchDatabaseSession session(dir.Path(), dir.File("etc"));
    DatabaseConnection& connection = session.connection;
    ScriptedView& view = session.view;
    dir.Write("VelmarAliases.ini", "[BENCH]\r\nDatabase=" + path + "\r\nSQLDIALECT=3\r\n");
    try {
        if (!OpenDatabase(session.Context(), "BENCH")) {
            report.Fail("bench database not opened");
            return report.Finish();
        }
        for (const char* table : {"BENCH_SYNC", "BENCH_RAW", "BENCH_DELETE"})
            connection.ExecuteDirectly(std::string("CREATE TABLE ") + table + " " + TableColumns);
        for (const char* table : {"BENCH_DICT", "BENCH_DICT_RAW"})
            connection.ExecuteDirectly(std::string("CREATE TABLE ") + table + " " + DictionaryColumns);

        // Processor time of the process (the embedded engine's threads included).
        for (int rows : {report.Pick(500, 20000), report.Pick(5000, 200000)}) {
            TNRAMTable source("T_BENCH");
            LoadSource(source, rows);
            std::vector<double> sync, raw;
            SideBySide(
                report.Rounds(rows > 20000 ? 3 : 5), sync, [&] { return TimeSync(connection, view, source); },
                raw, [&] { return TimeRawLoop(connection, source); },
                [&](int round) {
                    report.Check(RowsAlike(connection) == rows, std::to_string(rows) + " rows, round " +
                                                                    std::to_string(round + 1) +
                                                                    ": both tables hold every row alike");
                });
            // The aim is a throughput of 0.85 of the raw loop's or more.
            report.Add({"SyncDatasetToTable into an emptied table",
                        static_cast<double>(rows),
                        "rows",
                        "s",
                        sync,
                        raw,
                        "a raw prepared-insert loop over the client library, one transaction",
                        {Goal::RatioAtMost(1 / 0.85)}});
        }

        {
            const int rows = report.Pick(2000, 20000);
            TNRAMTable dictionary("T_SYTC");
            LoadDictionary(dictionary, rows);
            std::vector<double> sync, raw;
            // Rounds of a third of a second, whose medians move by a third from run to run: more of
            // them, as they cost little.
            SideBySide(
                report.Rounds(15), sync, [&] { return TimeDictionarySync(connection, view, dictionary); },
                raw, [&] { return TimeRawLookupLoop(connection, dictionary); });
            report.Add({"the field dictionary's path: lookup, then insert",
                        static_cast<double>(rows),
                        "rows",
                        "s",
                        sync,
                        raw,
                        "a prepared select of the key and a prepared insert per row, one transaction",
                        {Goal::RatioAtMost(1.2)}});
        }

        for (int rows : {report.Pick(200, 2000), report.Pick(2000, 20000)}) {
            TNRAMTable stored("T_STORED");
            LoadSource(stored, rows);
            connection.ExecuteDirectly("DELETE FROM BENCH_DELETE");
            connection.StartTransaction();
            SyncCounters counters;
            SyncDatasetToTable(connection, view, stored, "BENCH_DELETE",
                               {SyncOption::EmptyTarget, SyncOption::InsertNew}, "K", {}, counters);
            connection.Commit();
            // The source lacks the first tenth of the stored keys and brings as many new ones.
            TNRAMTable source("T_BENCH");
            LoadSource(source, rows, rows / 10 + 1);
            std::vector<double> removal;
            removal.reserve(static_cast<size_t>(report.Rounds(5)));
            for (int round = 0; round < report.Rounds(5); ++round)
                removal.push_back(TimeDeleteMissing(connection, view, source, rows / 10));
            report.Add({"{DeleteMissing}, a tenth of the stored rows missing", static_cast<double>(rows),
                        "rows", "s", removal});
        }
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    return report.Finish();
}
