// Times FetchFiles bringing one large program file through the server-built archive against
// curl doing the same steps (upload the list, load the packing page, fetch the archive) plus
// `unzip -o -j`, and measures the fetch's peak memory at three sizes of the archive: it must not
// grow with the archive's size. Each side runs in a child process of its own, so its peak memory
// is its own, and the two take turns at going first. Then the cost of verifying the release on
// the largest fetch, on the client's own work apart from the server's packing: the archive
// fetched by the client's FTP and unpacked with the SHA-256 of every entry in the pass that writes
// it, against the same unpacking unchecked and against curl and `unzip -o -j` on the same archive;
// the signed manifest's check and the server's packing apart. Checked: every side installed the
// served bytes. Last, the cost of keeping the previous release (the replaced file linked into
// Precedente/ and its record written) against the same fetch that keeps nothing.
//
// bench_fetch [--quick] [--json <file>] [largest MiB, 1000 by default; the others are a fifth and
// a fiftieth of it]
#include "BenchReport.h"
#include "BenchSupport.h"
#include "BenchWizard.h"
#include "platform/ZipArchive.h"
#include "programs/FetchFiles.h"
#include "programs/PreviousRelease.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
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

// The release as the server check verifies it before any fetch; read once, outside the timed
// fetches, whose every entry is held to it.
ReleaseManifest ReadVerifiedRelease(const UpdateServerSandbox& sandbox, const std::string& folder) {
    BenchWizard session(sandbox, {folder, folder});
    session.VerifyServerRelease();
    return *session.WizardData().VerifiedRelease;
}

bool OurFetch(const UpdateServerSandbox& sandbox, const std::string& folder, const ReleaseManifest& release) {
    try {
        BenchWizard session(sandbox, {folder, folder});
        WizardState& wizardState = session.WizardData();
        wizardState.VerifiedRelease = release;
        session.Ftp().DoConnectFTP();
        const FetchContext& fetch = session.Fetch();
        RemoteDirectoryContext listing{fetch.state, fetch.view,  fetch.log,
                                       fetch.ftp,   fetch.clock, fetch.formats};
        if (!DecodeRemoteDirectory(listing, {"10:Big:20240315083000:BIG.BIN:.:"}, TNolvoReg{},
                                   wizardState.RemoteProgramFiles))
            return false;
        std::vector<std::string> fetched;
        FetchFiles(fetch, "/Updates/Velmar", session.State().ProgramFolder, "pbarProgrammi", nullptr, fetched,
                   wizardState.RemoteProgramFiles);
        return fetched.size() == 1;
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

// The client's own work on the largest fetch, each round's steps side by side, and apart the
// manifest's check and the server's packing.
struct VerificationCost {
    double manifestSeconds = 0;
    double packingSeconds = 0; // the server's: the list uploaded and the packing page loaded
    std::vector<double> download, unchecked, checked, curlDownload, unzip;
};

// Every write to the file system of `folder` on the disk, and the folder's own writes done with.
void SettleDisk(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
        throw std::runtime_error("the bench's disk could not be synced");
    close(fd);
}

double Seconds(const std::function<bool()>& step) {
    auto start = std::chrono::steady_clock::now();
    if (!step())
        throw std::runtime_error("step failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The manifest's check as the server check makes it; the archive packed once, then in each round
// fetched by FetchFiles' FTP client and unpacked as FetchFiles unpacks it, without and with the
// entries' checks, and fetched by curl and unpacked by `unzip -o -j`. Every unpacking is held to
// the served bytes.
VerificationCost MeasureVerification(BenchReport& report, const UpdateServerSandbox& sandbox,
                                     const std::string& folder, const std::string& served, int rounds) {
    BenchWizard session(sandbox, {folder, folder});
    WizardState& wizardState = session.WizardData();
    FtpSession& ftp = session.Ftp();

    VerificationCost cost;
    cost.manifestSeconds = Seconds([&] {
        session.VerifyServerRelease();
        return true;
    });

    std::string archive = folder + "/BENCH.zip";
    std::ofstream(folder + "/BENCH.lst") << sandbox.ServerRootPath() << "/Updates/Velmar/BIG.BIN\r\n";
    if (!ftp.ChangeDirOnHost("/_zip"))
        throw std::runtime_error("the sandbox has no /_zip");
    cost.packingSeconds = Seconds([&] {
        ftp.StoreFile(folder + "/BENCH.lst", "BENCH.txt");
        return RequestPage(session.Fetch(), PackingPageAddress(wizardState, 1), 120000);
    });

    platform::ZipHooks checked;
    checked.checkEntry = FetchedEntryChecks(wizardState, "/Updates/Velmar");
    const std::string ours = folder + "/out/BIG.BIN";
    // Each unpacking starts from the same disk and page cache: the archive read back from the
    // cache, where its download left it, and nothing of the pass before still being written out
    // or trimmed (the file system may discard the blocks of a removed file as it commits).
    auto unpack = [&](const platform::ZipHooks& hooks) {
        std::filesystem::remove(ours);
        SettleDisk(folder);
        return Seconds([&] {
            return platform::ExtractZipEntries(archive, {{"BIG.BIN", ours}}, hooks).Done();
        });
    };
    std::string ftpAddress = "ftp://" + sandbox.User() + ":" + sandbox.Password() + "@" + sandbox.Host() +
                             ":" + std::to_string(sandbox.FtpPort()) + "/_zip/BENCH.zip";
    std::string curl = "curl -sS -o '" + folder + "/CURL.zip' '" + ftpAddress + "'";
    std::string unzip = "unzip -o -j -q '" + folder + "/CURL.zip' -d '" + folder + "/theirs'";
    std::filesystem::create_directories(folder + "/out");
    std::filesystem::create_directories(folder + "/theirs");
    for (int round = 0; round < rounds; ++round) {
        const std::string label = "verification round " + std::to_string(round + 1) + ": ";
        cost.download.push_back(Seconds([&] {
            ftp.RetrieveFile("BENCH.zip", archive);
            return true;
        }));
        // Which goes first changes every round, so that neither always finds the cache warmer.
        for (bool withChecks : {round % 2 == 0, round % 2 != 0}) {
            (withChecks ? cost.checked : cost.unchecked)
                .push_back(unpack(withChecks ? checked : platform::ZipHooks{}));
            report.Check(SameBytes(ours, served), label + (withChecks ? "the checked" : "the unchecked") +
                                                      " extraction wrote the served bytes");
        }
        std::filesystem::remove(folder + "/theirs/BIG.BIN");
        cost.curlDownload.push_back(Seconds([&] { return std::system(curl.c_str()) == 0; }));
        cost.unzip.push_back(Seconds([&] { return std::system(unzip.c_str()) == 0; }));
        report.Check(SameBytes(folder + "/theirs/BIG.BIN", served),
                     label + "curl and unzip wrote the served bytes");
    }
    return cost;
}

// A folder emptied for the next round, so that the file is missing there and fetched again.
void Renew(const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

// The bytes a fetch costs when the archive's transfer is cut once at 40%: with the transfer
// resumed, about the archive's size; a new whole download would be 1.4 times it. Read from the
// sandbox's record of what each RETR sent.
void ReportResumedDownload(BenchReport& report, uint64_t mib) {
    TempDir dir;
    WriteRelease(dir, mib << 20);
    UpdateServerSandbox::Options options;
    options.seed = dir.File("seed");
    UpdateServerSandbox sandbox(options);
    std::filesystem::create_directories(dir.File("release"));
    std::filesystem::create_directories(dir.File("ours"));
    ReleaseManifest release = ReadVerifiedRelease(sandbox, dir.File("release"));
    const int64_t cut = static_cast<int64_t>((mib << 20) * 2 / 5);
    sandbox.SetFaults({{"drop_after", {{"BENCH.zip", cut}}}, {"cut_times", 1}});
    if (!report.Check(OurFetch(sandbox, dir.File("ours"), release), "a fetch cut once at 40% is resumed") ||
        !report.Check(SameBytes(dir.File("ours/BIG.BIN"), sandbox.LocalPath("/Updates/Velmar/BIG.BIN")),
                      "the resumed fetch installed the served bytes"))
        return;
    // The file is noise: the archive is its size and a few hundred bytes of headers.
    int64_t sent = 0;
    const std::string prefix = "/_zip/BENCH.zip ";
    for (const RecordedCommand& command : sandbox.Commands())
        if (command.via == "ftp-data" && command.arg.rfind(prefix, 0) == 0)
            sent += std::stoll(command.arg.substr(prefix.size()));
    report.Add({"bytes sent for a download cut once at 40% and resumed",
                static_cast<double>(mib),
                "MiB",
                "bytes",
                {static_cast<double>(sent)},
                {static_cast<double>(mib << 20)},
                "the archive's size: a whole new download after the cut sends 1.4 times it",
                {Goal::RatioAtMost(1.2)}});
}

// The cost of keeping the previous release on the largest fetch: each round the archive is
// fetched and unpacked, with the entries' checks, over the file the round before installed, once
// as the program step does it (the old file kept in Precedente/ first) and once without keeping
// it; the order changes every round.
void ReportKeepingCost(BenchReport& report, const UpdateServerSandbox& sandbox, const std::string& folder,
                       uint64_t mib, int rounds) {
    BenchWizard session(sandbox, {folder, folder});
    WizardState& wizardState = session.WizardData();
    FtpSession& ftp = session.Ftp();
    session.VerifyServerRelease();
    std::string archive = folder + "/BENCH.zip";
    std::ofstream(folder + "/BENCH.lst") << sandbox.ServerRootPath() << "/Updates/Velmar/BIG.BIN\r\n";
    if (!ftp.ChangeDirOnHost("/_zip"))
        throw std::runtime_error("the sandbox has no /_zip");
    ftp.StoreFile(folder + "/BENCH.lst", "BENCH.txt");
    if (!RequestPage(session.Fetch(), PackingPageAddress(wizardState, 1), 120000))
        throw std::runtime_error("the sandbox did not pack the archive");

    platform::ZipHooks checked;
    checked.checkEntry = FetchedEntryChecks(wizardState, "/Updates/Velmar");
    platform::ZipHooks keeping = checked;
    int release = 0;
    keeping.beforeReplace = [&](const std::vector<platform::ZipReplacement>& replacing, std::string& error) {
        std::vector<Replacement> replacements;
        replacements.reserve(replacing.size());
        for (const platform::ZipReplacement& file : replacing)
            replacements.push_back({file.path, file.temporaryPath,
                                    ListedSha256(wizardState, "/Updates/Velmar/" + file.entryName)});
        return KeepReplacedFiles({folder + "/", RunReleaseName(++release), 1, release}, replacements, error);
    };
    auto unpack = [&](const platform::ZipHooks& hooks) {
        return Seconds([&] {
            return platform::ExtractZipEntries(archive, {{"BIG.BIN", folder + "/BIG.BIN"}}, hooks).Done();
        });
    };
    ftp.RetrieveFile("BENCH.zip", archive);
    unpack(keeping); // the file the first round replaces, installed as the program step does
    std::vector<double> withKeeping, without;
    for (int round = 0; round < rounds; ++round) {
        double download = Seconds([&] {
            ftp.RetrieveFile("BENCH.zip", archive);
            return true;
        });
        for (bool keep : {round % 2 == 0, round % 2 != 0})
            (keep ? withKeeping : without).push_back(download + unpack(keep ? keeping : checked));
    }
    report.Check(!ReadKeptReleases(folder + "/").empty(), "the replaced file was kept");
    report.Add({"download + checked unpacking keeping the previous release",
                static_cast<double>(mib),
                "MiB",
                "s",
                withKeeping,
                without,
                "the same download and unpacking keeping nothing",
                {Goal::RatioAtMost(1.02)}});
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_fetch", argc, argv);
    const uint64_t largest = report.Args().empty() ? report.Pick(4, 1000) : std::stoull(report.Args()[0]);
    std::vector<uint64_t> sizes = {std::max<uint64_t>(largest / 50, 1), std::max<uint64_t>(largest / 5, 1),
                                   largest};
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    const std::string fetchFigure = "fetch of one file through the server's archive";
    const std::string memoryFigure = "fetch's peak memory";
    try {
        for (uint64_t mib : sizes) {
            TempDir dir;
            WriteRelease(dir, mib << 20);
            UpdateServerSandbox::Options options;
            options.seed = dir.File("seed");
            UpdateServerSandbox sandbox(options);
            const std::string served = sandbox.LocalPath("/Updates/Velmar/BIG.BIN");
            std::filesystem::create_directories(dir.File("release"));
            ReleaseManifest release = ReadVerifiedRelease(sandbox, dir.File("release"));
            const std::string label = std::to_string(mib) + " MiB";

            std::vector<double> ours, theirs, peaks;
            for (int round = 0; round < report.Rounds(3); ++round) {
                Renew(dir.File("ours"));
                Renew(dir.File("theirs/out"));
                auto fetchOurs = [&] {
                    Measure measure = InChild([&] { return OurFetch(sandbox, dir.File("ours"), release); });
                    if (report.Check(measure.ok, label + ": FetchFiles fetched the file") &&
                        report.Check(SameBytes(dir.File("ours/BIG.BIN"), served),
                                     label + ": FetchFiles installed the served bytes")) {
                        ours.push_back(measure.seconds);
                        peaks.push_back(static_cast<double>(measure.peakKiB));
                    }
                };
                auto fetchTheirs = [&] {
                    Measure measure = InChild([&] { return CurlAndUnzip(sandbox, dir.File("theirs")); });
                    if (report.Check(measure.ok, label + ": curl and unzip ran") &&
                        report.Check(SameBytes(dir.File("theirs/out/BIG.BIN"), served),
                                     label + ": curl and unzip installed the served bytes"))
                        theirs.push_back(measure.seconds);
                };
                if (round % 2 == 0) {
                    fetchOurs();
                    fetchTheirs();
                } else {
                    fetchTheirs();
                    fetchOurs();
                }
            }
            if (ours.empty() || theirs.empty())
                return report.Finish();
            report.Add({fetchFigure, static_cast<double>(mib), "MiB", "s", ours, theirs,
                        "curl: the list up, the packing page, the archive down; then unzip -o -j"});
            std::vector<Goal> flat;
            if (mib != sizes[0])
                flat.push_back(Goal::GrowthAtMost(1.1));
            report.Add({memoryFigure, static_cast<double>(mib), "MiB", "KiB", peaks, {}, {}, flat});
            if (mib != largest)
                continue;

            std::filesystem::create_directories(dir.File("verify"));
            VerificationCost cost =
                MeasureVerification(report, sandbox, dir.File("verify"), served, report.Rounds(5));
            // Each round's sums from its own steps, which ran side by side.
            std::vector<double> checked, unchecked, curlAndUnzip;
            for (size_t round = 0; round < cost.download.size(); ++round) {
                checked.push_back(cost.download[round] + cost.checked[round]);
                unchecked.push_back(cost.download[round] + cost.unchecked[round]);
                curlAndUnzip.push_back(cost.curlDownload[round] + cost.unzip[round]);
            }
            report.Add({"client's own work: download + checked unpacking",
                        static_cast<double>(mib),
                        "MiB",
                        "s",
                        checked,
                        unchecked,
                        "the same download and unpacking with the entries unchecked",
                        {Goal::RatioAtMost(1.05)}});
            report.Add({"client's own work against curl + unzip",
                        static_cast<double>(mib),
                        "MiB",
                        "s",
                        checked,
                        curlAndUnzip,
                        "curl fetching the same archive, then unzip -o -j",
                        {Goal::RatioAtMost(0.6)}});
            // Apart from the client's work: measured once, shown for what they add to a fetch.
            report.Add({"release manifest's check (apart)",
                        static_cast<double>(mib),
                        "MiB",
                        "s",
                        {cost.manifestSeconds}});
            report.Add({"server's packing of the archive (apart)",
                        static_cast<double>(mib),
                        "MiB",
                        "s",
                        {cost.packingSeconds}});
            ReportKeepingCost(report, sandbox, dir.File("keeping"), mib, report.Rounds(5));
        }
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    try {
        ReportResumedDownload(report, sizes[0]);
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    return report.Finish();
}
