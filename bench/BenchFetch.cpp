// Times FetchFiles bringing one large program file through the server-built archive against
// curl doing the same steps (upload the list, load the packing page, fetch the archive) plus
// `unzip -o -j`, and measures the fetch's peak memory for a small and a large archive: it must
// not grow with the archive's size. Each side runs in a child process of its own, so its peak
// memory is its own. Then the cost of verifying the release on the large fetch: the signed
// manifest at the start, and the SHA-256 of every entry in the pass that writes it, against the
// same unpacking unchecked, on the client's own work apart from the server's packing.
// Last, the cost of keeping the previous release (the replaced file linked into Precedente/ and
// its record written) against the same fetch that keeps nothing.
#include "BenchSupport.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/UpdateLog.h"
#include "platform/FtpClient.h"
#include "platform/PageLoader.h"
#include "platform/ZipArchive.h"
#include "programs/FetchFiles.h"
#include "programs/PreviousRelease.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void WriteRelease(const TempDir& dir, uint64_t size) {
    dir.Write("seed/Updates/Velmar/UpdProg.txt", "10:Big:20240315083000:BIG.BIN:.:\r\n");
    dir.Write("seed/Updates/Velmar/Release.txt", "Bench\r\n0:0\r\n");
    WriteNoise(dir.File("seed/Updates/Velmar/BIG.BIN"), size);
}

// The pieces a fetch of the bench works with, wired as the wizard wires them, over `folder`.
struct BenchSession {
    BenchSession(const UpdateServerSandbox& sandbox, const std::string& folder)
        : folder(folder), wizardState(SandboxWizardState(sandbox)) {
        state.ProgramFolder = folder + "/";
        state.TempFolder = folder + "/";
        view.checked["cbPassiveMode"] = true;
    }
    static WizardState SandboxWizardState(const UpdateServerSandbox& sandbox) {
        WizardState wizardState;
        UseSandbox(wizardState.Deploy, sandbox);
        wizardState.ProductCode = "BENCH";
        return wizardState;
    }
    FetchContext Fetch() { return {state, wizardState, view, log, ftp, page, clock, formats}; }

    std::string folder;
    GlobalState state;
    WizardState wizardState;
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    platform::FtpClient client;
    FtpSession ftp{{state, wizardState, view, log, client}};
    platform::PageLoader page{{wizardState.Deploy.TrustedCaFile, {}}};
    platform::SettingsStore store{folder + "/user.reg", folder + "/system.reg"};
    Registry registry{store};
};

// The release as the server check verifies it before any fetch; read once, outside the timed
// fetches, whose every entry is held to it.
ReleaseManifest ReadVerifiedRelease(const UpdateServerSandbox& sandbox, const std::string& folder) {
    BenchSession session(sandbox, folder);
    session.ftp.DoConnectFTP();
    session.ftp.ChangeDirOnHost("/Updates/Velmar");
    VerifyRelease(
        {session.state, session.wizardState, session.log, session.ftp, session.registry, session.clock});
    if (!session.wizardState.VerifiedRelease)
        throw std::runtime_error("the sandbox's release was not verified");
    return *session.wizardState.VerifiedRelease;
}

bool OurFetch(const UpdateServerSandbox& sandbox, const std::string& folder, const ReleaseManifest& release) {
    BenchSession session(sandbox, folder);
    session.wizardState.VerifiedRelease = release;
    try {
        session.ftp.DoConnectFTP();
        RemoteDirectoryContext listing{session.state, session.view,  session.log,
                                       session.ftp,   session.clock, session.formats};
        DecodeRemoteDirectory(listing, {"10:Big:20240315083000:BIG.BIN:.:"}, TNolvoReg{},
                              session.wizardState.RemoteProgramFiles);
        std::vector<std::string> fetched;
        FetchFiles(session.Fetch(), "/Updates/Velmar", session.state.ProgramFolder, "pbarProgrammi", nullptr,
                   fetched, session.wizardState.RemoteProgramFiles);
        return fetched.size() == 1 &&
               std::filesystem::file_size(folder + "/BIG.BIN") ==
                   std::filesystem::file_size(sandbox.LocalPath("/Updates/Velmar/BIG.BIN"));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch failed: %s\n", error.what());
        return false;
    }
}

bool CurlAndUnzip(const UpdateServerSandbox& sandbox, const std::string& folder) {
    std::string ftp = "ftp://" + sandbox.User() + ":" + sandbox.Password() + "@" + sandbox.Host() + ":" +
                      std::to_string(sandbox.FtpPort());
    std::string list = folder + "/CURL.txt";
    std::ofstream(list) << sandbox.ServerRootPath() << "/Updates/Velmar/BIG.BIN\r\n";
    std::string page = "https://" + sandbox.Host() + ":" + std::to_string(sandbox.HttpsPort()) +
                       "/_bin/_DoZipFromList.php?list=CURL&datetime=1";
    std::string command = "set -e; curl -sS -T '" + list + "' '" + ftp +
                          "/_zip/CURL.txt'; curl -sS -o /dev/null --cacert '" + sandbox.CaFile() + "' '" +
                          page + "'; curl -sS -o '" + folder + "/CURL.zip' '" + ftp +
                          "/_zip/CURL.zip'; unzip -o -j -q '" + folder + "/CURL.zip' -d '" + folder + "/out'";
    return std::system(command.c_str()) == 0;
}

// One step's times over the rounds, each round's steps side by side.
struct Timings {
    std::vector<double> seconds;

    double Median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// The cost of verifying the release, and the client's own work on the large fetch apart from
// the server's packing.
struct VerificationCost {
    double manifestSeconds = 0;
    double packingSeconds = 0; // the server's: the list uploaded and the packing page loaded
    Timings download, unchecked, checked, curlDownload, unzip;
};

double Seconds(const std::function<bool()>& step) {
    auto start = std::chrono::steady_clock::now();
    if (!step())
        throw std::runtime_error("step failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The manifest's check as the server check makes it; the archive packed once, then in each round
// fetched by FetchFiles' FTP client and unpacked as FetchFiles unpacks it, without and with the
// entries' checks, and fetched by curl and unpacked by `unzip -o -j`.
VerificationCost MeasureVerification(const UpdateServerSandbox& sandbox, const std::string& folder,
                                     int rounds) {
    BenchSession session(sandbox, folder);
    GlobalState& state = session.state;
    WizardState& wizardState = session.wizardState;
    FtpSession& ftp = session.ftp;

    VerificationCost cost;
    ftp.DoConnectFTP();
    ftp.ChangeDirOnHost("/Updates/Velmar");
    cost.manifestSeconds = Seconds([&] {
        VerifyRelease({state, wizardState, session.log, ftp, session.registry, session.clock});
        return wizardState.VerifiedRelease.has_value();
    });

    std::string archive = folder + "/BENCH.zip";
    std::ofstream(folder + "/BENCH.lst") << sandbox.ServerRootPath() << "/Updates/Velmar/BIG.BIN\r\n";
    ftp.ChangeDirOnHost("/_zip");
    cost.packingSeconds = Seconds([&] {
        ftp.StoreFile(folder + "/BENCH.lst", "BENCH.txt");
        return RequestPage(session.Fetch(), PackingPageAddress(wizardState, 1), 120000);
    });

    platform::ZipHooks checked;
    checked.checkEntry = FetchedEntryChecks(wizardState, "/Updates/Velmar");
    auto unpack = [&](const platform::ZipHooks& hooks) {
        return Seconds([&] {
            return platform::ExtractZipEntries(archive, {{"BIG.BIN", folder + "/out/BIG.BIN"}}, hooks).Done();
        });
    };
    std::string ftpAddress = "ftp://" + sandbox.User() + ":" + sandbox.Password() + "@" + sandbox.Host() +
                             ":" + std::to_string(sandbox.FtpPort()) + "/_zip/BENCH.zip";
    std::string curl = "curl -sS -o '" + folder + "/CURL.zip' '" + ftpAddress + "'";
    std::string unzip = "unzip -o -j -q '" + folder + "/CURL.zip' -d '" + folder + "/theirs'";
    std::filesystem::create_directories(folder + "/out");
    std::filesystem::create_directories(folder + "/theirs");
    for (int round = 0; round < rounds; ++round) {
        cost.download.seconds.push_back(Seconds([&] {
            ftp.RetrieveFile("BENCH.zip", archive);
            return true;
        }));
        // Which goes first changes every round, so that neither always finds the cache warmer.
        for (bool withChecks : {round % 2 == 0, round % 2 != 0})
            (withChecks ? cost.checked : cost.unchecked)
                .seconds.push_back(unpack(withChecks ? checked : platform::ZipHooks{}));
        cost.curlDownload.seconds.push_back(Seconds([&] { return std::system(curl.c_str()) == 0; }));
        cost.unzip.seconds.push_back(Seconds([&] { return std::system(unzip.c_str()) == 0; }));
    }
    return cost;
}

std::string Spread(const Timings& timings);

// The cost of keeping the previous release on the large fetch: each round the archive is fetched
// and unpacked, with the entries' checks, over the file the round before installed, once as the
// program step does it (the old file kept in Precedente/ first) and once without keeping it; the
// order changes every round.
struct KeepingCost {
    Timings download, without, keeping;
};

KeepingCost MeasureKeeping(const UpdateServerSandbox& sandbox, const std::string& folder, int rounds) {
    BenchSession session(sandbox, folder);
    FtpSession& ftp = session.ftp;
    ftp.DoConnectFTP();
    ftp.ChangeDirOnHost("/Updates/Velmar");
    VerifyRelease({session.state, session.wizardState, session.log, ftp, session.registry, session.clock});
    std::string archive = folder + "/BENCH.zip";
    std::ofstream(folder + "/BENCH.lst") << sandbox.ServerRootPath() << "/Updates/Velmar/BIG.BIN\r\n";
    ftp.ChangeDirOnHost("/_zip");
    ftp.StoreFile(folder + "/BENCH.lst", "BENCH.txt");
    RequestPage(session.Fetch(), PackingPageAddress(session.wizardState, 1), 120000);

    platform::ZipHooks checked;
    checked.checkEntry = FetchedEntryChecks(session.wizardState, "/Updates/Velmar");
    platform::ZipHooks keeping = checked;
    int release = 0;
    keeping.beforeReplace = [&](const std::vector<platform::ZipReplacement>& replacing, std::string& error) {
        std::vector<Replacement> replacements;
        for (const platform::ZipReplacement& file : replacing)
            replacements.push_back({file.path, file.temporaryPath,
                                    ListedSha256(session.wizardState, "/Updates/Velmar/" + file.entryName)});
        return KeepReplacedFiles({folder + "/", RunReleaseName(++release), 1, release}, replacements, error);
    };
    auto unpack = [&](const platform::ZipHooks& hooks) {
        return Seconds([&] {
            return platform::ExtractZipEntries(archive, {{"BIG.BIN", folder + "/BIG.BIN"}}, hooks).Done();
        });
    };
    KeepingCost cost;
    ftp.RetrieveFile("BENCH.zip", archive);
    unpack(keeping); // the file the first round replaces, installed as the program step does
    for (int round = 0; round < rounds; ++round) {
        cost.download.seconds.push_back(Seconds([&] {
            ftp.RetrieveFile("BENCH.zip", archive);
            return true;
        }));
        for (bool keep : {round % 2 == 0, round % 2 != 0})
            (keep ? cost.keeping : cost.without).seconds.push_back(unpack(keep ? keeping : checked));
    }
    return cost;
}

void PrintKeepingCost(const UpdateServerSandbox& sandbox, const std::string& folder, uint64_t mib) {
    const int rounds = 5;
    KeepingCost cost;
    try {
        std::filesystem::create_directories(folder);
        cost = MeasureKeeping(sandbox, folder, rounds);
    } catch (const std::exception& error) {
        std::printf("  keeping the previous release: failed (%s)\n", error.what());
        return;
    }
    Timings ratio;
    for (int round = 0; round < rounds; ++round) {
        double download = cost.download.seconds[round];
        ratio.seconds.push_back((download + cost.keeping.seconds[round]) /
                                (download + cost.without.seconds[round]));
    }
    std::printf("keeping the previous release on the %llu MiB fetch, median of %d rounds (min-max)\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("  download %s; checked unpacking %s, keeping the replaced file too %s\n",
                Spread(cost.download).c_str(), Spread(cost.without).c_str(), Spread(cost.keeping).c_str());
    std::printf("  download and unpacking, keeping / not keeping: %.3f (%.3f-%.3f) (goal <= 1.02)\n",
                ratio.Median(), ratio.Min(), ratio.Max());
}

std::string Spread(const Timings& timings) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s (%.3f-%.3f)", timings.Median(), timings.Min(), timings.Max());
    return text;
}

} // namespace

int main(int argc, char** argv) {
    uint64_t largeMiB = argc > 1 ? std::stoull(argv[1]) : 200;
    uint64_t smallMiB = std::max<uint64_t>(largeMiB / 10, 1);
    std::printf("fetch of one program file through the server-built archive\n");
    long smallPeak = 0;
    for (uint64_t mib : {smallMiB, largeMiB}) {
        TempDir dir;
        WriteRelease(dir, mib << 20);
        UpdateServerSandbox::Options options;
        options.seed = dir.File("seed");
        UpdateServerSandbox sandbox(options);
        std::filesystem::create_directories(dir.File("ours"));
        std::filesystem::create_directories(dir.File("theirs/out"));
        Measure theirs = InChild([&] { return CurlAndUnzip(sandbox, dir.File("theirs")); });
        std::filesystem::create_directories(dir.File("release"));
        ReleaseManifest release;
        try {
            release = ReadVerifiedRelease(sandbox, dir.File("release"));
        } catch (const std::exception& error) {
            std::printf("  %4llu MiB: release not verified (%s)\n", static_cast<unsigned long long>(mib),
                        error.what());
            return 1;
        }
        Measure ours = InChild([&] { return OurFetch(sandbox, dir.File("ours"), release); });
        if (!ours.ok || !theirs.ok) {
            std::printf("  %4llu MiB: failed (ours %s, curl+unzip %s)\n",
                        static_cast<unsigned long long>(mib), ours.ok ? "ok" : "failed",
                        theirs.ok ? "ok" : "failed");
            return 1;
        }
        std::printf("  %4llu MiB: FetchFiles %.2f s, curl+unzip %.2f s, ratio ours/theirs %.2f; peak memory "
                    "%ld KiB\n",
                    static_cast<unsigned long long>(mib), ours.seconds, theirs.seconds,
                    ours.seconds / theirs.seconds, ours.peakKiB);
        if (mib == smallMiB) {
            smallPeak = ours.peakKiB;
            continue;
        }
        std::printf("  peak memory %llu MiB / %llu MiB archive: %.2f (1 means flat)\n",
                    static_cast<unsigned long long>(largeMiB), static_cast<unsigned long long>(smallMiB),
                    static_cast<double>(ours.peakKiB) / smallPeak);
        VerificationCost cost;
        const int rounds = 5;
        try {
            std::filesystem::create_directories(dir.File("verify"));
            cost = MeasureVerification(sandbox, dir.File("verify"), rounds);
        } catch (const std::exception& error) {
            std::printf("  verification: failed (%s)\n", error.what());
            return 1;
        }
        // Each round's ratios from its own steps, which ran side by side.
        Timings checkedOverUnchecked, oursOverTheirs;
        for (int round = 0; round < rounds; ++round) {
            double download = cost.download.seconds[round];
            double checked = download + cost.checked.seconds[round];
            checkedOverUnchecked.seconds.push_back(checked / (download + cost.unchecked.seconds[round]));
            oursOverTheirs.seconds.push_back(checked /
                                             (cost.curlDownload.seconds[round] + cost.unzip.seconds[round]));
        }
        std::printf("verification of the release on the %llu MiB fetch: the client's own work, median of %d "
                    "rounds (min-max)\n",
                    static_cast<unsigned long long>(mib), rounds);
        std::printf("  apart: the server's packing %.2f s, the manifest %.3f s\n", cost.packingSeconds,
                    cost.manifestSeconds);
        std::printf("  download %s; unpacking unchecked %s, checked %s\n", Spread(cost.download).c_str(),
                    Spread(cost.unchecked).c_str(), Spread(cost.checked).c_str());
        std::printf("  curl download %s, unzip %s\n", Spread(cost.curlDownload).c_str(),
                    Spread(cost.unzip).c_str());
        std::printf("  download and unpacking, checked / unchecked: %.3f (%.3f-%.3f) (goal <= 1.05)\n",
                    checkedOverUnchecked.Median(), checkedOverUnchecked.Min(), checkedOverUnchecked.Max());
        std::printf("  download and checked unpacking / curl and unzip: %.3f (%.3f-%.3f) (goal <= 0.6)\n",
                    oursOverTheirs.Median(), oursOverTheirs.Min(), oursOverTheirs.Max());
        PrintKeepingCost(sandbox, dir.File("keeping"), mib);
    }
    return 0;
}
