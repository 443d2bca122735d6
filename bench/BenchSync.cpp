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
#include "common/DateTime.h"
#include "common/UpdateLog.h"
#include "database/OpenDatabase.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/Clock.h"
#include "platform/firebird/ClientLibrary.h"
#include "platform/firebird/Timestamps.h"
#include "refdata/InMemDatasetUtils.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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

struct Figures {
    std::vector<double> seconds;
    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The two of a pair in turn, each first in every other round.
void SideBySide(int rounds, Figures& sync, const std::function<double()>& timeSync, Figures& raw,
                const std::function<double()>& timeRaw) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            sync.seconds.push_back(timeSync());
            raw.seconds.push_back(timeRaw());
        } else {
            raw.seconds.push_back(timeRaw());
            sync.seconds.push_back(timeSync());
        }
    }
}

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

void Print(const char* what, const Figures& figures) {
    std::printf("%s %.3f / %.3f / %.3f s", what, figures.Min(), figures.Median(), figures.Max());
}

} // namespace

int main() {
    TempDir dir;
    std::string path = dir.File("bench.fdb");
    BuildTestDatabase(path, "SYSDBA", "", {.charSet = "WIN1252"});
    GlobalState state;
    state.ProgramFolder = dir.Path() + "/";
    WizardState wizardState;
    wizardState.Deploy.DatabaseUser = "SYSDBA";
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, view, clock, formats);
    DatabaseConnection connection;
    dir.Write("VelmarAliases.ini", "[BENCH]\r\nDatabase=" + path + "\r\nSQLDIALECT=3\r\n");
    if (!OpenDatabase(
            {state, wizardState, view, log, connection, formats, {state.ProgramFolder, dir.File("etc/")}},
            "BENCH")) {
        std::fprintf(stderr, "bench database not opened\n");
        return 1;
    }
    for (const char* table : {"BENCH_SYNC", "BENCH_RAW", "BENCH_DELETE"})
        connection.ExecuteDirectly(std::string("CREATE TABLE ") + table + " " + TableColumns);
    for (const char* table : {"BENCH_DICT", "BENCH_DICT_RAW"})
        connection.ExecuteDirectly(std::string("CREATE TABLE ") + table + " " + DictionaryColumns);

    std::printf("SyncDatasetToTable in one transaction (embedded, WIN1252), processor time min/median/max\n");
    Figures fill[2], rawFill[2];
    const int fillRows[] = {20000, 200000};
    for (int i = 0; i < 2; ++i) {
        TNRAMTable source("T_BENCH");
        LoadSource(source, fillRows[i]);
        SideBySide(
            i == 0 ? 5 : 3, fill[i], [&] { return TimeSync(connection, view, source); }, rawFill[i],
            [&] { return TimeRawLoop(connection, source); });
        std::printf("  emptied table, %6d rows: ", fillRows[i]);
        Print("sync", fill[i]);
        Print(", raw insert loop", rawFill[i]);
        std::printf(": throughput ratio sync/raw %.2f (goal 0.85 or more)\n",
                    rawFill[i].Median() / fill[i].Median());
    }
    std::printf("  growth 200000/20000 rows: %.2f (10 is linear; raw loop %.2f)\n",
                fill[1].Median() / fill[0].Median(), rawFill[1].Median() / rawFill[0].Median());

    {
        TNRAMTable dictionary("T_SYTC");
        LoadDictionary(dictionary, 20000);
        Figures sync, raw;
        SideBySide(
            5, sync, [&] { return TimeDictionarySync(connection, view, dictionary); }, raw,
            [&] { return TimeRawLookupLoop(connection, dictionary); });
        std::printf("  dictionary path, lookup then insert, 20000 rows: ");
        Print("sync", sync);
        Print(", raw select + insert loop", raw);
        std::printf(": time ratio sync/raw %.2f (goal 1.2 or less)\n", sync.Median() / raw.Median());
    }

    Figures removal[2];
    const int deleteRows[] = {2000, 20000};
    for (int i = 0; i < 2; ++i) {
        int rows = deleteRows[i];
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
        for (int round = 0; round < 5; ++round)
            removal[i].seconds.push_back(TimeDeleteMissing(connection, view, source, rows / 10));
        std::printf("  {DeleteMissing}, %5d stored rows, a tenth missing: ", rows);
        Print("sync", removal[i]);
        std::printf("\n");
    }
    std::printf("  growth 20000/2000 rows: %.2f (10 is linear)\n", removal[1].Median() / removal[0].Median());
    return 0;
}
