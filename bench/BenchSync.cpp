// Times SyncDatasetToTable filling an emptied table with 20,000 rows in one transaction against
// a raw loop over the client library (one prepared insert, a fixed message, values already in
// the database's character set) on the same database. Both sides insert the same rows into a
// table of their own, side by side in five rounds. Checked: both tables hold every row of the
// source, alike in every column.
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const TableColumns = "(K INTEGER NOT NULL PRIMARY KEY, DES VARCHAR(60), CAP VARCHAR(5), "
                                 "ABITANTI INTEGER, SUPERFICIE DOUBLE PRECISION, AGGIORNATO TIMESTAMP)";

void LoadSource(TNRAMTable& source, int count) {
    std::vector<TRecordValues> rows;
    rows.reserve(count);
    for (int i = 1; i <= count; ++i)
        rows.push_back({std::int64_t{i}, "Comune numero " + std::to_string(i),
                        std::to_string(10000 + i % 90000), std::int64_t{i * 7}, i * 0.25,
                        EncodeDateTime({2024, 1 + i % 12, 1 + i % 28, 8, 30, 0, 0})});
    source.Load({{"K", TFieldType::ftInteger},
                 {"DES", TFieldType::ftString, 60},
                 {"CAP", TFieldType::ftString, 5},
                 {"ABITANTI", TFieldType::ftInteger},
                 {"SUPERFICIE", TFieldType::ftFloat},
                 {"AGGIORNATO", TFieldType::ftDateTime}},
                std::move(rows));
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeSync(DatabaseConnection& connection, ViewPort& view, TNRAMTable& source, int rows) {
    auto start = std::chrono::steady_clock::now();
    connection.StartTransaction();
    SyncCounters counters;
    SyncDatasetToTable(connection, view, source, "BENCH_SYNC",
                       {SyncOption::EmptyTarget, SyncOption::InsertNew}, "K", {}, counters);
    connection.Commit();
    double seconds = Seconds(start);
    if (counters.InsertedCount != rows)
        throw std::runtime_error("the sync inserted " + std::to_string(counters.InsertedCount) + " rows");
    return seconds;
}

// The client library's own interfaces: one prepared statement, one message laid out once.
double TimeRawLoop(platform::firebird::Attachment& attachment, TNRAMTable& source) {
    using namespace platform::firebird;
    Firebird::IAttachment* raw = attachment.Raw();
    auto start = std::chrono::steady_clock::now();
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

// The rows both tables hold alike, column by column.
int RowsAlike(platform::firebird::Attachment& attachment) {
    platform::firebird::Statement statement(
        attachment, {"SELECT COUNT(*) FROM BENCH_SYNC S JOIN BENCH_RAW R ON R.K = S.K AND R.DES = S.DES AND "
                     "R.CAP = S.CAP AND R.ABITANTI = S.ABITANTI AND R.SUPERFICIE = S.SUPERFICIE AND "
                     "R.AGGIORNATO = S.AGGIORNATO"});
    return statement.Open().Fields(0).AsInt32();
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_sync", argc, argv);
    const int rows = report.Pick(2000, 20000);
    TempDir dir;
    std::string path = dir.File("bench.fdb");
    BuildTestDatabase(path, "SYSDBA", "", {.charSet = "WIN1252"});
    GlobalState state;
    state.ProgramFolder = dir.Path() + "/";
    WizardState wizardState;
    // The embedded engine opens the databases, whatever server this machine runs.
    wizardState.Deploy.LocalDatabasePort = 0;
    wizardState.Deploy.DatabaseUser = "SYSDBA";
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, view, clock, formats);
    DatabaseConnection connection;
    dir.Write("VelmarAliases.ini", "[BENCH]\r\nDatabase=" + path + "\r\nSQLDIALECT=3\r\n");
    try {
        if (!OpenDatabase(
                {state, wizardState, view, log, connection, formats, {state.ProgramFolder, dir.File("etc/")}},
                "BENCH")) {
            report.Fail("bench database not opened");
            return report.Finish();
        }
        connection.ExecuteDirectly(std::string("CREATE TABLE BENCH_SYNC ") + TableColumns);
        connection.ExecuteDirectly(std::string("CREATE TABLE BENCH_RAW ") + TableColumns);
        TNRAMTable source("T_BENCH");
        LoadSource(source, rows);

        std::vector<double> sync, raw;
        for (int round = 0; round < report.Rounds(5); ++round) {
            raw.push_back(TimeRawLoop(connection.Current(), source));
            sync.push_back(TimeSync(connection, view, source, rows));
            report.Check(RowsAlike(connection.Current()) == rows, "round " + std::to_string(round + 1) +
                                                                      ": both tables hold the " +
                                                                      std::to_string(rows) + " rows alike");
        }
        // The aim is a throughput of 0.85 of the raw loop's or more.
        report.Add({"SyncDatasetToTable into an emptied table",
                    static_cast<double>(rows),
                    "rows",
                    "s",
                    sync,
                    raw,
                    "a raw prepared-insert loop over the client library, one transaction",
                    {Goal::RatioAtMost(1 / 0.85)}});
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    return report.Finish();
}
