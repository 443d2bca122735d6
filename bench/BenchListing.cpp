// Times the decoding of a program folder listing and its match against the catalogue for
// 10,000, 100,000 and 1,000,000 files on a synthetic server, to show that the cost grows with the
// number of files and not with its square. Beside it, in the same run and round by round, the
// baseline it is held to: a plain decoder that parses the same lines into their fields, keys the
// files in a hash map and looks each catalogue line up in it; and, as a floor, the same lines only
// split into their fields. Checked: the candidates are the files the server lists, the catalogue
// names and the installation admits, and the plain decoder finds as many.

#include "BenchReport.h"
#include "common/DateTime.h"
#include "common/GlobalState.h"
#include "common/ListingList.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "platform/Clock.h"
#include "programs/ListingLine.h"
#include "programs/ProgramCatalog.h"
#include "support/ScriptedView.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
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

// The processor time of this thread, in milliseconds: the work measured runs on one thread, and on
// a machine shared with other work the wall clock would also count the time the thread waited for
// a processor.
double ThreadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double milliseconds;
    size_t candidates;
};

// The listing read into the program files' list and matched against the catalogue, as the server
// check does it.
Timing Run(const Server& server, const std::string& programFolder) {
    GlobalState state;
    state.ProgramFolder = programFolder;
    ScriptedView view;
    platform::SystemClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, view, clock, formats);
    TNolvoReg installed{1, 0, 0};

    double start = ThreadMilliseconds();
    ListingList remoteProgramFiles;
    AddListingLines(server.listing, remoteProgramFiles, state, clock, formats, log);
    if (!MatchProgramCatalog(remoteProgramFiles, server.catalogue, installed, state, formats, log))
        throw std::runtime_error("the catalogue did not match the listing");
    return {ThreadMilliseconds() - start, remoteProgramFiles.Count()};
}

std::vector<std::string> Split(const std::string& line, char separator, bool collapse) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t end = line.find(separator, pos);
        parts.emplace_back(line, pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            return parts;
        pos = collapse ? line.find_first_not_of(separator, end) : end + 1;
        if (pos == std::string::npos)
            pos = line.size();
    }
}

// The listing's lines cut into their tokens and the catalogue's lines into their fields, each a
// text of its own, and nothing more.
Timing SplitOnly(const Server& server) {
    double start = ThreadMilliseconds();
    size_t fields = 0;
    for (const std::string& line : server.listing)
        fields += Split(line, ' ', true).size();
    for (const std::string& line : server.catalogue)
        fields += Split(line, ':', false).size();
    return {ThreadMilliseconds() - start, fields};
}

int Number(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Up to `count` fields of a line as views into it; a run of separators is one when `collapse`.
template <size_t count>
size_t Fields(std::string_view line, char separator, bool collapse,
              std::array<std::string_view, count>& fields) {
    size_t n = 0;
    size_t pos = 0;
    while (n < count) {
        size_t end = line.find(separator, pos);
        fields[n++] = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end == std::string_view::npos)
            return n;
        pos = collapse ? line.find_first_not_of(separator, end) : end + 1;
        if (pos == std::string_view::npos)
            pos = line.size();
    }
    return n + 1; // more than `count`
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// What a plain decoder does with the same lines: the listing's lines cut into their tokens (views,
// no copies), the files' size and date converted and each file keyed by its upper-case name in a
// hash map; each catalogue line cut into its fields, converted, and its file looked up, claimed
// when the installation has its groups and dropped when not; the files no line claimed left out.
// It keeps none of the list's order, checks no name or folder and logs nothing.
Timing PlainDecoder(const Server& server, uint32_t installedGroups, int year) {
    struct File {
        int32_t id = -1;
        std::string fileName;
        std::string folder;
        TDateTime timeStamp = 0;
        int32_t size = 0;
    };
    double start = ThreadMilliseconds();
    std::unordered_map<std::string, File> files;
    files.reserve(server.listing.size());
    std::array<std::string_view, 9> tokens;
    for (const std::string& line : server.listing) {
        if (Fields(line, ' ', true, tokens) != 9 || tokens[0][0] == 'd')
            continue;
        File file;
        file.fileName = tokens[8];
        file.size = Number(tokens[4]);
        int month = 0;
        while (month < 12 && tokens[5] != GlobalState::MonthNames[static_cast<size_t>(month)])
            ++month;
        std::string_view last = tokens[7];
        size_t colon = last.find(':');
        if (colon == std::string_view::npos)
            file.timeStamp = EncodeDateTime({Number(last), month + 1, Number(tokens[6]), 0, 0, 0, 0});
        else
            file.timeStamp =
                EncodeDateTime({year, month + 1, Number(tokens[6]), Number(last.substr(0, colon)),
                                Number(last.substr(colon + 1)), 0, 0});
        files.insert_or_assign(Upper(tokens[8]), std::move(file));
    }
    std::array<std::string_view, 6> fields;
    std::array<std::string_view, 3> masks;
    for (const std::string& line : server.catalogue) {
        fields.fill({});
        Fields(line, ':', false, fields);
        auto found = files.find(Upper(fields[3]));
        if (found == files.end())
            continue;
        Fields(fields[5], '.', false, masks);
        uint32_t groups = fields[5].empty() ? installedGroups : static_cast<uint32_t>(Number(masks[0]));
        if ((groups | installedGroups) != installedGroups) {
            files.erase(found);
            continue;
        }
        File& file = found->second;
        file.id = Number(fields[0]);
        file.folder = fields[4];
        std::string_view stamp = fields[2];
        file.timeStamp = EncodeDateTime({Number(stamp.substr(0, 4)), Number(stamp.substr(4, 2)),
                                         Number(stamp.substr(6, 2)), Number(stamp.substr(8, 2)),
                                         Number(stamp.substr(10, 2)), Number(stamp.substr(12, 2)), 0});
    }
    size_t candidates = 0;
    for (const auto& named : files)
        candidates += named.second.id != -1;
    return {ThreadMilliseconds() - start, candidates};
}

// Runs `work` in a child process of its own and gives what it measured there. The step runs once
// per process in the program, on a heap no earlier run of it has grown, so every size pays for its
// memory as the program does: run after run in one process, a size whose blocks the heap kept
// from the round before would pay nothing for them, and a larger one, given fresh pages by the
// system each time, would.
template <typename Work> Timing InOwnProcess(Work work) {
    int channel[2];
    if (pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(channel[0]);
        Timing timing{};
        try {
            timing = work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            _exit(1);
        }
        bool sent = write(channel[1], &timing, sizeof timing) == static_cast<ssize_t>(sizeof timing);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    Timing timing{};
    bool received = read(channel[0], &timing, sizeof timing) == static_cast<ssize_t>(sizeof timing);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured step failed in its process");
    return timing;
}

struct Measured {
    int files = 0;
    Server server;
    std::vector<double> listing, plain, split;
};

// One round of one size, each step in a process of its own: the split first, which also brings the
// lines into the caches, then the listing and the plain decoder, each first in every other round.
void MeasureRound(BenchReport& report, Measured& measured, int round, const std::string& programFolder,
                  int year) {
    const Server& server = measured.server;
    measured.split.push_back(InOwnProcess([&] { return SplitOnly(server); }).milliseconds);
    auto ours = [&] { return InOwnProcess([&] { return Run(server, programFolder); }); };
    auto theirs = [&] { return InOwnProcess([&] { return PlainDecoder(server, 1, year); }); };
    Timing listing{}, plain{};
    if (round % 2 == 0) {
        listing = ours();
        plain = theirs();
    } else {
        plain = theirs();
        listing = ours();
    }
    const std::string files = std::to_string(measured.files) + " files: ";
    report.Check(listing.candidates == measured.server.expectedCandidates,
                 files + std::to_string(listing.candidates) + " candidates, " +
                     std::to_string(measured.server.expectedCandidates) + " expected");
    report.Check(plain.candidates == measured.server.expectedCandidates,
                 files + "the plain decoder finds " + std::to_string(plain.candidates) + " candidates");
    measured.listing.push_back(listing.milliseconds);
    measured.plain.push_back(plain.milliseconds);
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
    int year = DecodeDateTime(LocalDateTime(std::chrono::system_clock::now())).year;

    // The sizes take their rounds in turn, so that the machine's busy and quiet moments (it is
    // shared) fall on all of them alike; the small ones take more rounds, which cost little.
    std::vector<Measured> sizes(3);
    const int smallest = report.Pick(1000, 10000);
    const int roundsEach[] = {5, 3, 1};
    for (size_t i = 0; i < sizes.size(); ++i) {
        sizes[i].files = smallest * (i == 0 ? 1 : i == 1 ? 10 : 100);
        sizes[i].server = MakeServer(sizes[i].files);
    }
    try {
        for (int round = 0; round < report.Rounds(7); ++round)
            for (size_t i = 0; i < sizes.size(); ++i)
                for (int again = 0; again < report.Rounds(roundsEach[i]); ++again)
                    MeasureRound(report, sizes[i], round * roundsEach[i] + again, programFolder, year);
    } catch (const std::exception& error) {
        report.Fail(error.what());
        std::filesystem::remove_all(pattern);
        return report.Finish();
    }

    for (const Measured& m : sizes) {
        std::vector<Goal> goals = {Goal::RatioAtMost(1.5)};
        if (m.files > smallest)
            goals.push_back(Goal::StepAtMost(10.5));
        report.Add({"listing decode + catalogue match", static_cast<double>(m.files), "files", "ms",
                    m.listing, m.plain,
                    "a plain decoder of the same lines: fields as views, a hash map of the files, processor "
                    "time",
                    goals});
    }
    // The floor: no decoder does less than cut the lines.
    for (const Measured& m : sizes)
        report.Add({"listing and catalogue lines only split (floor)", static_cast<double>(m.files), "files",
                    "ms", m.split});

    std::filesystem::remove_all(pattern);
    return report.Finish();
}
