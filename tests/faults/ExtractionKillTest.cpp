// The updater killed (SIGKILL) at moments drawn at random over the unpacking of the programs'
// archive, fifty times. The archive is the one the server packed for a real fetch; a child
// process unpacks it as the fetch does (one pass that tests it and writes every file asked for
// beside its local path, then the renames) and tells through a pipe when the unpacking begins;
// the test kills it after a delay drawn from a seeded generator over the unpacking's measured
// length. After every kill each program file holds its old bytes or the new ones, never a part;
// and a later run completes, leaving nothing of the killed ones behind.
#include "faults/FetchFaultFixture.h"
#include "platform/ZipArchive.h"
#include "programs/ZipProgress.h"
#include "server/ReleaseVerification.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTrials = 50;
constexpr unsigned kSeed = 13;

std::string Noise(size_t size) {
    std::mt19937 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Where a kill found the program files.
enum class Landing { NoneReplaced, SomeReplaced, AllReplaced };

struct ExtractionKill : FetchFaultFixture {
    ExtractionKill() {
        // Large files that do not compress, so that the unpacking takes a while; they keep their
        // catalogue lines.
        for (const auto& [name, size] : {std::pair<const char*, size_t>{"VELMAR.EXE", 2 * 1024 * 1024},
                                         {"VelmarDB.dll", 1024 * 1024},
                                         {"Contab.EXE", 512 * 1024}})
            std::ofstream(sandbox.LocalPath(std::string("/Updates/Velmar/") + name), std::ios::binary)
                << Noise(size);
        ReadProgramCandidates();
    }

    // The old installation again: the old copies back, the files that were new taken away, and
    // the archive where the fetch puts it. Whatever else lies in the folder stays, as the killed
    // runs left it.
    void ResetToOld() const {
        for (const auto& [name, bytes] : newFiles) {
            auto old = oldFiles.find(name);
            if (old == oldFiles.end())
                std::filesystem::remove(state.ProgramFolder + name);
            else
                std::ofstream(state.ProgramFolder + name, std::ios::binary | std::ios::trunc) << old->second;
        }
        std::filesystem::copy_file(dir.File("packed.zip"), Archive(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string Archive() const { return state.ProgramFolder + "AB-12.zip"; }

    // A child that unpacks the archive as the fetch does, with the fetch's hooks (the zip bar and
    // each entry held to the signed manifest); it writes one byte to `writing` as it begins.
    pid_t StartUnpacking(int writing) {
        pid_t pid = fork();
        if (pid != 0)
            return pid;
        std::vector<platform::ZipTarget> targets;
        for (const auto& [name, bytes] : newFiles)
            targets.push_back({name, state.ProgramFolder + name});
        platform::ZipHooks hooks = ZipBarHooks(view);
        hooks.checkEntry = FetchedEntryChecks(wizardState, "/Updates/Velmar");
        (void)!write(writing, "w", 1);
        bool done = platform::ExtractZipEntries(Archive(), targets, hooks).Done();
        _exit(done ? 0 : 1); // nothing of the test's own may run here
    }

    // Unpacks in a child, killed `killAfter` after the writing began unless it ended first.
    // Gives the time from the writing's start to the child's end, and its status.
    Clock::duration UnpackKilledAfter(std::optional<Clock::duration> killAfter, int& status) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = StartUnpacking(fds[1]);
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char byte = 0;
        bool began = poll(&ready, 1, 30000) == 1 && read(fds[0], &byte, 1) == 1;
        close(fds[0]);
        Clock::time_point start = Clock::now();
        if (began && killAfter) {
            std::this_thread::sleep_for(*killAfter);
            kill(pid, SIGKILL);
        }
        waitpid(pid, &status, 0);
        EXPECT_TRUE(began) << "the child never reached the writing";
        return Clock::now() - start;
    }

    const std::map<std::string, std::string> oldFiles = {{"VELMAR.EXE", "the old program"},
                                                         {"VelmarDB.dll", "the old archive library"},
                                                         {"Contab.EXE", "the old accounts"}};
    std::map<std::string, std::string> newFiles; // what a complete fetch leaves
};

} // namespace

TEST_F(ExtractionKill, NoFileIsEverPartlyWrittenAndTheRerunCompletes) {
    // A real fetch, from the old files; the archive is kept as it came.
    for (const auto& [name, bytes] : oldFiles)
        dir.Write("Velmar/" + name, bytes);
    view.onPump = [this] {
        if (view.statusPanels[1] == "Decompressione..." && !std::filesystem::exists(dir.File("packed.zip")))
            std::filesystem::copy_file(Archive(), dir.File("packed.zip"));
    };
    ASSERT_EQ(FetchError(), "no error") << LogText();
    view.onPump = nullptr;
    newFiles = ProgramFiles();
    for (const auto& [name, bytes] : oldFiles)
        ASSERT_NE(newFiles[name], bytes) << name << " is fetched";
    ASSERT_GT(newFiles.size(), oldFiles.size()) << "files new to the folder are fetched too";

    // Complete unpackings give its length: the middle one of five, as the disk's flushes vary.
    std::vector<Clock::duration> lengths;
    for (int i = 0; i < 5; ++i) {
        ResetToOld();
        int status = 0;
        lengths.push_back(UnpackKilledAfter(std::nullopt, status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(Differences(newFiles, ProgramFiles()), std::vector<std::string>{"+AB-12.zip"});
    }
    std::nth_element(lengths.begin(), lengths.begin() + 2, lengths.end());
    const Clock::duration length = lengths[2];

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int64_t> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(length).count());
    std::map<Landing, int> landings;
    size_t damaged = 0, leftBehind = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        ResetToOld();
        int status = 0;
        UnpackKilledAfter(std::chrono::microseconds(delayUs(random)), status);

        std::map<std::string, std::string> found = ProgramFiles();
        size_t replaced = 0;
        for (const auto& [name, bytes] : newFiles) {
            auto file = found.find(name);
            auto old = oldFiles.find(name);
            bool sound = file == found.end() ? old == oldFiles.end()
                                             : file->second == bytes ||
                                                   (old != oldFiles.end() && file->second == old->second);
            if (!sound) {
                ++damaged;
                ADD_FAILURE() << "trial " << trial << ": " << name
                              << " is neither the old file nor the new one";
            }
            if (file != found.end() && file->second == bytes)
                ++replaced;
            found.erase(name);
        }
        found.erase("AB-12.zip");
        leftBehind = std::max(leftBehind, found.size());
        ++landings[replaced == 0                 ? Landing::NoneReplaced
                   : replaced == newFiles.size() ? Landing::AllReplaced
                                                 : Landing::SomeReplaced];
    }
    std::cout << kTrials << " kills (seed " << kSeed << ") over "
              << std::chrono::duration_cast<std::chrono::microseconds>(length).count() / 1000.0
              << " ms of writing: " << landings[Landing::NoneReplaced] << " before any file was replaced, "
              << landings[Landing::SomeReplaced] << " while they were, " << landings[Landing::AllReplaced]
              << " after; " << damaged << " damaged files; at most " << leftBehind
              << " files of killed runs in the folder at once\n";

    // A later run, from the old files and what the killed runs left: the files are fetched
    // anew, and nothing of the killed runs stays.
    ResetToOld();
    EXPECT_EQ(FetchError(), "no error") << LogText();
    EXPECT_EQ(Differences(newFiles, ProgramFiles()), std::vector<std::string>{});
}
