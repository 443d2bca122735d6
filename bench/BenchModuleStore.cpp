// Measures the module store's peak memory for one large module against a module ten times
// smaller: both blobs (the file and its zip archive) are streamed, so the peak must not grow
// with the module's size. Each store runs in a child process of its own, on an embedded central
// database, so its peak memory is its own.
#include "BenchSupport.h"
#include "common/CommaText.h"
#include "common/DateTime.h"
#include "common/UpdateLog.h"
#include "fixtures/FixtureDatabase.h"
#include "modules/StoreModules.h"
#include "platform/Clock.h"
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
        GlobalState state;
        state.ProgramFolder = folder + "/";
        state.TempFolder = dir.File("tmp") + "/";
        WizardState wizardState;
        wizardState.Deploy.DatabaseUser = "SYSDBA";
        ScriptedView view;
        platform::SystemClock clock;
        RegionalFormats formats = RegionalFormats::Italian();
        UpdateLog log(state, view, clock, formats);
        DatabaseConnection connection;
        TDateTime published = EncodeDateTime({2024, 3, 15, 8, 30, 0, 0});
        std::vector<ModuleRecord> records = {
            {1, JoinCommaText({"APPM_ID=1", "APPM_MODULE_NAME=BIG.DLL",
                               "APPM_MODULE_TIMESTAMP=" + ListingTimeText(published, formats),
                               "APPM_MODULE_SIZE=" + std::to_string(size)})}};
        StoreModules({{state,
                       wizardState,
                       view,
                       log,
                       connection,
                       formats,
                       {state.ProgramFolder, dir.File("etc") + "/"}},
                      formats},
                     records, state.ProgramFolder, "pbarProgrammi");
        return records.empty() && view.messages.empty();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store failed: %s\n", error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    uint64_t largeMiB = argc > 1 ? std::stoull(argv[1]) : 200;
    uint64_t smallMiB = std::max<uint64_t>(largeMiB / 10, 1);
    std::printf("module store of one incompressible module (the file and its zip archive as blobs)\n");
    long smallPeak = 0;
    for (uint64_t mib : {smallMiB, largeMiB}) {
        TempDir dir;
        Measure measure = InChild([&] { return StoreOneModule(dir, mib << 20); });
        if (!measure.ok) {
            std::printf("  %4llu MiB: failed\n", static_cast<unsigned long long>(mib));
            return 1;
        }
        std::printf("  %4llu MiB: %.2f s, peak memory %ld KiB\n", static_cast<unsigned long long>(mib),
                    measure.seconds, measure.peakKiB);
        if (mib == smallMiB)
            smallPeak = measure.peakKiB;
        else
            std::printf(
                "  peak memory ratio %llu MiB / %llu MiB module: %.2f (1.00 means it does not grow with the "
                "module)\n",
                static_cast<unsigned long long>(largeMiB), static_cast<unsigned long long>(smallMiB),
                static_cast<double>(measure.peakKiB) / static_cast<double>(smallPeak));
    }
    return 0;
}
