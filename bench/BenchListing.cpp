// Times the decoding of a program folder listing and its match against the catalogue for a
// small and a large synthetic server, to show that the cost grows with the number of files
// and not with its square. Beside it, a baseline measured in the same rounds: the same lines only
// split into their fields (the listing's nine tokens, the catalogue's six fields), as texts.
// Checked: the candidates are the files the server lists, the catalogue names and the
// installation admits.

#include "BenchReport.h"
#include "common/GlobalState.h"
#include "common/NameValueList.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "platform/Clock.h"
#include "programs/ListingLine.h"
#include "programs/ProgramCatalog.h"
#include "support/ScriptedView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Server {
    std::vector<std::string> listing;
    std::vector<std::string> catalogue;
    size_t expectedCandidates = 0;
};

std::string FileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "MODULE%06d.%s", i, i % 3 == 0 ? "EXE" : "DLL");
    return name;
}

// Of every 100 files: 1 on the server only (an obsolete program), 1 in the catalogue only, 3
// for groups that are not installed; every tenth goes to a sub-folder, every fifth is listed
// with a year instead of a time, and every 50th line is a folder.
Server MakeServer(int files) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Server server;
    server.listing.push_back("drwxr-xr-x   2 ftp ftp     4096 Mar  3  2021 SQL");
    for (int i = 0; i < files; ++i) {
        std::string name = FileName(i);
        char line[160];
        if (i % 100 != 1) {
            if (i % 5 == 0)
                std::snprintf(line, sizeof line, "-rw-r--r--   1 ftp ftp %8d %s %2d  2024 %s", 1000 + i,
                              months[i % 12], 1 + i % 28, name.c_str());
            else
                std::snprintf(line, sizeof line, "-rw-r--r--   1 ftp ftp %8d %s %2d %02d:%02d %s", 1000 + i,
                              months[i % 12], 1 + i % 28, i % 24, i % 60, name.c_str());
            server.listing.push_back(line);
        }
        if (i % 50 == 0)
            server.listing.push_back("drwxr-xr-x   2 ftp ftp     4096 Mar  3  2021 Folder" +
                                     std::to_string(i));
        if (i % 100 == 0)
            continue;
        const char* groups = i % 100 < 5 ? "2.0.0" : (i % 7 == 0 ? "" : "1.0.0");
        // Listed, named, and of an installed group (or of none).
        if (i % 100 >= 5)
            ++server.expectedCandidates;
        const char* folder = i % 10 == 3 ? "Report\\" : ".";
        char entry[160];
        std::snprintf(entry, sizeof entry, "%d:x:2024%02d%02d%02d%02d%02d:%s:%s:%s", i, 1 + i % 12,
                      1 + i % 28, i % 24, i % 60, (i * 7) % 60, name.c_str(), folder, groups);
        server.catalogue.push_back(entry);
    }
    return server;
}

struct Timing {
    double milliseconds;
    size_t candidates;
};

Timing Run(const Server& server, const std::string& programFolder) {
    GlobalState state;
    state.ProgramFolder = programFolder;
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, view, clock, formats);
    TNolvoReg installed{1, 0, 0};

    auto start = std::chrono::steady_clock::now();
    NameValueList remoteProgramFiles;
    AddListingLines(server.listing, remoteProgramFiles, state, clock, formats, log);
    MatchProgramCatalog(remoteProgramFiles, server.catalogue, installed, state, formats, log);
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), remoteProgramFiles.Count()};
}

// The listing's lines cut into their tokens and the catalogue's lines into their fields, each a
// text of its own, and nothing more.
double SplitOnly(const Server& server) {
    auto start = std::chrono::steady_clock::now();
    size_t fields = 0;
    auto split = [&](const std::string& line, char separator, bool collapse) {
        std::vector<std::string> parts;
        size_t pos = 0;
        for (;;) {
            size_t end = line.find(separator, pos);
            parts.emplace_back(line, pos, end == std::string::npos ? std::string::npos : end - pos);
            if (end == std::string::npos)
                break;
            pos = collapse ? line.find_first_not_of(separator, end) : end + 1;
            if (pos == std::string::npos)
                pos = line.size();
        }
        fields += parts.size();
    };
    for (const std::string& line : server.listing)
        split(line, ' ', true);
    for (const std::string& line : server.catalogue)
        split(line, ':', false);
    auto end = std::chrono::steady_clock::now();
    if (fields == 0)
        std::printf("no fields\n");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_listing", argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-listing-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string programFolder = pattern + "/";

    const int smallest = report.Pick(1000, 10000);
    for (int files : {smallest, smallest * 10}) {
        Server server = MakeServer(files);
        std::vector<double> ours, splitOnly;
        for (int round = 0; round < report.Rounds(5); ++round) {
            Timing timing = Run(server, programFolder);
            report.Check(timing.candidates == server.expectedCandidates,
                         std::to_string(files) + " files: " + std::to_string(timing.candidates) +
                             " candidates, " + std::to_string(server.expectedCandidates) + " expected");
            ours.push_back(timing.milliseconds);
            splitOnly.push_back(SplitOnly(server));
        }
        std::vector<Goal> goals;
        if (files > smallest)
            goals.push_back(Goal::GrowthAtMost(10.5));
        if (files == 100000)
            goals.push_back(Goal::OursAtMost(300));
        report.Add({"listing decode + catalogue match", static_cast<double>(files), "files", "ms", ours,
                    splitOnly, "the same lines only split into their fields", goals});
    }

    std::filesystem::remove_all(pattern);
    return report.Finish();
}
