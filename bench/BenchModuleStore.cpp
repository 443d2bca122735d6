// Measures the module store's peak memory for one module of three sizes: both blobs (the file and
// its zip archive) are streamed, so the peak must not grow with the module's size. Each store runs
// in a child process of its own, on an embedded central database, so its peak memory is its own;
// the check of what it stored runs in another, so the bench's own process stays small for the
// next. Checked: the row holds the module's size and bytes, and an archive of it.
//
// bench_module_store [--quick] [--json <file>] [largest MiB, 1000 by default; the others are a
// fifth and a fiftieth of it]
#include "BenchDatabaseSession.h"
#include "BenchReport.h"
#include "BenchSupport.h"
#include "common/CommaText.h"
#include "common/DateTime.h"
#include "common/UpdateLog.h"
#include "fixtures/FixtureDatabase.h"
#include "modules/StoreModules.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "platform/firebird/Attachment.h"
#include "platform/firebird/Statement.h"
#include "programs/ListingEntry.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool StoreOneModule(const TempDir& dir, uint64_t size) {
    try {
        std::string folder = dir.File("Velmar");
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dir.File("tmp"));
        WriteNoise(folder + "/BIG.DLL", size);
        BuildTestDatabase(dir.File("central.fdb"), "SYSDBA", "", {});
        dir.Write("Velmar/VelmarAliases.ini",
                  "[RIZUVAZADUROZEZ]\r\nDatabase=" + dir.File("central.fdb") + "\r\nSQLDIALECT=3\r\n");
        BenchDatabaseSession session(folder, dir.File("etc"));
        GlobalState& state = session.state;
        state.TempFolder = dir.File("tmp") + "/";
        const RegionalFormats& formats = session.formats;
        TDateTime published = EncodeDateTime({2024, 3, 15, 8, 30, 0, 0});
        std::vector<ModuleRecord> records = {
            {1, JoinCommaText({"APPM_ID=1", "APPM_MODULE_NAME=BIG.DLL",
                               "APPM_MODULE_TIMESTAMP=" + ListingTimeText(published, formats),
                               "APPM_MODULE_SIZE=" + std::to_string(size)})}};
        StoreModules({session.Context(), formats}, records, state.ProgramFolder, "pbarProgrammi");
        return records.empty() && session.view.messages.empty();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store failed: %s\n", error.what());
        return false;
    }
}

// An output stream that only hashes what is written to it.
class HashingBuffer : public std::streambuf {
public:
    platform::Sha256 sha;

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        sha.Add(data, static_cast<size_t>(size));
        return size;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            char byte = traits_type::to_char_type(c);
            sha.Add(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
};

// The stored row as the module: its size, the bytes of its blob, and an archive beside them.
bool StoredAsWritten(const TempDir& dir, uint64_t size) {
    try {
        platform::Sha256Digest written;
        uint64_t writtenSize = 0;
        std::string error;
        if (!platform::Sha256OfFile(dir.File("Velmar/BIG.DLL"), written, writtenSize, error))
            throw std::runtime_error(error);
        auto attachment = platform::firebird::Attachment::Attach({dir.File("central.fdb"), "SYSDBA", "", 3});
        platform::firebird::Statement statement(
            *attachment,
            {"SELECT APPM_MODULE_NAME, APPM_MODULE_SIZE, APPM_MODULE_EXPANDED, "
             "OCTET_LENGTH(APPM_MODULE_COMPRESSED) FROM APPM_APPLICATION_MODULES WHERE APPM_ID = 1"});
        platform::firebird::ResultSet row = statement.Open();
        if (row.Eof())
            throw std::runtime_error("no row 1");
        HashingBuffer hashing;
        std::ostream out(&hashing);
        row.Fields(2).ReadBlob(out);
        bool same = row.Fields(0).AsText() == "BIG.DLL" &&
                    static_cast<uint64_t>(row.Fields(1).AsInt64()) == size && writtenSize == size &&
                    hashing.sha.Finish() == written && !row.Fields(3).IsNull() && row.Fields(3).AsInt64() > 0;
        if (!same)
            std::fprintf(stderr, "the stored module differs from the file\n");
        return same;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stored module not read: %s\n", error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_module_store", argc, argv);
    const uint64_t largest = report.Args().empty() ? report.Pick(4, 1000) : std::stoull(report.Args()[0]);
    std::vector<uint64_t> sizes = {std::max<uint64_t>(largest / 50, 1), std::max<uint64_t>(largest / 5, 1),
                                   largest};
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (uint64_t mib : sizes) {
        const std::string label = std::to_string(mib) + " MiB";
        std::vector<double> seconds, peaks;
        for (int round = 0; round < report.Rounds(3); ++round) {
            TempDir dir;
            Measure measure = InChild([&] { return StoreOneModule(dir, mib << 20); });
            if (!report.Check(measure.ok, label + ": the module was stored") ||
                !report.Check(InChild([&] { return StoredAsWritten(dir, mib << 20); }).ok,
                              label + ": the row holds the module's size and bytes and an archive"))
                continue;
            seconds.push_back(measure.seconds);
            peaks.push_back(static_cast<double>(measure.peakKiB));
        }
        if (peaks.empty())
            return report.Finish();
        std::vector<Goal> flat;
        if (mib != sizes.front())
            flat.push_back(Goal::GrowthAtMost(1.1));
        report.Add(
            {"module store's peak memory", static_cast<double>(mib), "MiB", "KiB", peaks, {}, {}, flat});
        report.Add({"module store of one module", static_cast<double>(mib), "MiB", "s", seconds});
    }
    return report.Finish();
}
