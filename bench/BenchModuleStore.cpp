// Measures the module store's peak memory for one large module against a module ten times
// smaller: both blobs (the file and its zip archive) are streamed, so the peak must not grow
// with the module's size. Each store runs in a child process of its own, on an embedded central
// database, so its peak memory is its own.
#include "common/CommaText.h"
#include "common/DateTime.h"
#include "common/UpdateLog.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/Clock.h"
#include "programs/ListingEntry.h"
#include "programs/StoreModules.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes that do not compress, so the archive is as large as the module.
void WriteNoise(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> block(8192);
    for (uint64_t written = 0; written < size; written += block.size() * 8) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
    }
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

template <typename Work> Measure InChild(Work work) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = usage.ru_maxrss;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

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
        StoreModules(
            {{state, wizardState, view, log, connection, {state.ProgramFolder, dir.File("etc") + "/"}},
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
