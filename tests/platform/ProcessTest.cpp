#include "platform/Process.h"
#include "platform/RunResult.h"
#include "support/EventWaits.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RunAndWait;
using platform::SplitWindowsArguments;
using platform::StartDetached;

namespace {

// The descriptors a program started detached holds, read from outside: a copy of sleep of the
// test's own, found by its file. The start returns once the program runs, its descriptors as
// they stay.
std::set<int> DescriptorsOf(bool (*start)(const std::string&, const std::string&, const std::string&)) {
    TempDir dir;
    const std::string holder = dir.File("holder");
    std::filesystem::copy_file("/bin/sleep", holder);
    EXPECT_TRUE(start(holder, "60", dir.Path()));
    std::set<int> open;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        if (std::filesystem::read_symlink(process.path() / "exe", error) != holder)
            continue;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd"))
            open.insert(std::stoi(fd.path().filename()));
        kill(std::stoi(process.path().filename()), SIGKILL);
    }
    return open;
}

} // namespace

TEST(SplitWindowsArguments, FollowsTheWindowsQuotingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"MIRROREXE    ", {"MIRROREXE"}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"C:\\Program Files\\x\" next", {"C:\\Program Files\\x", "next"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"\\\\server\\share", {"\\\\server\\share"}}, // backslashes without a quote are literal
        {"a\\\"b", {"a\"b"}},                         // 2n+1 backslashes: literal quote
        {"\"a\\\\\" b", {"a\\", "b"}},                // 2n backslashes: n, then the quote closes
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},       // doubled quote inside quotes
        {"x;rm -rf /;$(id) `id` | y", {"x;rm", "-rf", "/;$(id)", "`id`", "|", "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitWindowsArguments(c.line), c.expected) << c.line;
}

TEST(RunAndWait, ReportsTheExitCode) {
    EXPECT_TRUE(RunAndWait("/bin/sh", "-c \"exit 0\""));
    EXPECT_FALSE(RunAndWait("/bin/sh", "-c \"exit 1\""));
    EXPECT_FALSE(RunAndWait("/no/such/program", ""));
    EXPECT_FALSE(RunAndWait("/bin/sh", "-c \"kill -9 $$\"")) << "killed is not success";
    EXPECT_TRUE(RunAndWait("true", "")) << "a bare name is looked up in PATH";
}

TEST(RunAndWait, NoArgumentReachesAShell) {
    TempDir dir;
    std::string marker = dir.File("injected");
    // Were the line given to a shell, the second command would create the marker.
    EXPECT_TRUE(RunAndWait("/bin/echo", "hello; touch " + marker));
    EXPECT_TRUE(RunAndWait("/bin/echo", "$(touch " + marker + ")"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunAndWait, PassesEachArgumentWhole) {
    TempDir dir;
    std::string out = dir.File("args");
    ASSERT_TRUE(RunAndWait("/bin/sh", "-c \"printf '%s|' \\\"$@\\\" > " + out + "\" sh \"a b\" c"));
    EXPECT_EQ(dir.Read("args"), "a b|c|");
}

TEST(StartDetached, StartsInTheWorkingFolderAndReturnsAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("gate").c_str(), 0600), 0);
    int gate = open(dir.File("gate").c_str(), O_RDWR | O_CLOEXEC);
    // The program waits for the test's word: the start returns before it has one.
    ASSERT_TRUE(StartDetached("/bin/sh", "-c \"read word < gate; pwd > where.tmp && mv where.tmp where\"",
                              dir.Path()));
    ASSERT_EQ(write(gate, "go\n", 3), 3);
    ASSERT_TRUE(WaitForText(dir.File("where"), "\n"));
    EXPECT_EQ(dir.Read("where"), std::filesystem::canonical(dir.Path()).string() + "\n");
    close(gate);
    EXPECT_FALSE(StartDetached("/no/such/program", "", dir.Path()));
    EXPECT_FALSE(StartDetached("/bin/true", "", dir.File("missing-folder")));
}

// Only the process that carries the run on keeps the run's pipe: a program started detached that
// stays (a tool left open) must not keep the operator's console waiting.
TEST(StartDetached, OnlyTheHandOverKeepsTheRunsPipe) {
    std::unique_ptr<platform::RunResultReader> reader = platform::RunResultReader::Open();
    ASSERT_TRUE(reader);
    int inherited = open("/dev/null", O_RDONLY); // without close-on-exec
    EXPECT_EQ(DescriptorsOf(&StartDetached), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(DescriptorsOf(&platform::HandOverRun),
              (std::set<int>{0, 1, 2, platform::RunResultDescriptor()}));
    close(inherited);
}

namespace {

// A folder for the program and another for its images; a script whose output names the bytes
// that ran, the path it ran under and its folder as the program sees them.
struct ProgramViews : ::testing::Test {
    ProgramViews() {
        std::filesystem::create_directories(dir.File("programs"));
        std::filesystem::create_directories(dir.File("images"));
        dir.Write("programs/prog.exe", Script("installed"), 0755);
    }
    static std::string Script(const std::string& name) {
        return "#!/bin/sh\nprintf '%s %s %s\\n' " + name +
               " \"$0\" \"$(cd \"$(dirname \"$0\")\" && pwd)\" > "
               "\"$(dirname \"$0\")/out.tmp\" && mv \"$(dirname \"$0\")/out.tmp\" \"$(dirname "
               "\"$0\")/out\"\n";
    }
    std::string Program() const { return dir.File("programs/prog.exe"); }
    std::string Ran(const std::string& name) const {
        return name + " " + Program() + " " + std::filesystem::canonical(dir.File("programs")).string() +
               "\n";
    }

    TempDir dir;
};

// The program shown the image as the image is now.
platform::FileView View(const std::string& program, const std::string& image) {
    struct stat made {};
    stat(image.c_str(), &made);
    return {program, image, made.st_dev, made.st_ino};
}

bool Mounted(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    return std::string(std::istreambuf_iterator<char>(in), {}).find(" " + path + " ") != std::string::npos;
}

} // namespace

// The program keeps its own path and its folder, where it writes, and runs the image's bytes; the
// file at its path and the mounts of this process stay as they were. The image's folder may lie on
// a file system mounted noexec (a hardened /tmp).
TEST_F(ProgramViews, AProgramRunsItsImageUnderItsOwnPath) {
    std::vector<std::string> imageFolders = {dir.File("images")};
    if (geteuid() == 0) {
        std::filesystem::create_directories(dir.File("noexec"));
        if (mount("tmpfs", dir.File("noexec").c_str(), "tmpfs", MS_NOEXEC, "size=1m") == 0)
            imageFolders.push_back(dir.File("noexec"));
    }
    for (const std::string& folder : imageFolders) {
        SCOPED_TRACE(folder);
        const std::string image = folder + "/prog.copy";
        std::ofstream(image) << Script("checked");
        ASSERT_EQ(chmod(image.c_str(), 0700), 0);
        std::filesystem::remove(dir.File("programs/out"));
        ASSERT_TRUE(RunAndWait(Program(), "", {View(Program(), image)}));
        EXPECT_EQ(dir.Read("programs/out"), Ran("checked"));
        EXPECT_EQ(dir.Read("programs/prog.exe"), Script("installed"));
        EXPECT_FALSE(Mounted(Program())) << "the view is the program's alone";
    }
    if (imageFolders.size() > 1)
        umount(dir.File("noexec").c_str());
}

// Nothing runs when the view cannot be what it should: no image, no program file, or another file
// put under the image's name since it was made.
TEST_F(ProgramViews, NothingRunsWithoutTheImageAsItWasMade) {
    dir.Write("images/prog.copy", Script("checked"), 0700);
    const platform::FileView made = View(Program(), dir.File("images/prog.copy"));
    dir.Write("images/other", Script("other"), 0700);
    std::filesystem::rename(dir.File("images/other"), dir.File("images/prog.copy"));
    const platform::FileView cases[] = {
        View(Program(), dir.File("images/missing")),
        View(dir.File("programs/missing.exe"), dir.File("images/prog.copy")),
        made,
    };
    for (const platform::FileView& view : cases) {
        EXPECT_FALSE(RunAndWait(view.path, "", {view})) << view.path << " " << view.image;
        EXPECT_FALSE(std::filesystem::exists(dir.File("programs/out"))) << view.image;
    }
}

// A program started detached runs its image too, which may go once the start returned.
TEST_F(ProgramViews, ADetachedProgramRunsItsImageWhichMayGoOnceItStarted) {
    ASSERT_EQ(mkfifo(dir.File("programs/gate").c_str(), 0600), 0);
    int gate = open(dir.File("programs/gate").c_str(), O_RDWR | O_CLOEXEC);
    const std::string image = dir.File("images/prog.copy");
    dir.Write("images/prog.copy",
              "#!/bin/sh\nread word < \"$(dirname \"$0\")/gate\"\n" + Script("checked").substr(10), 0700);
    ASSERT_TRUE(StartDetached(Program(), "", dir.File("programs"), {View(Program(), image)}));
    std::filesystem::remove(image);
    ASSERT_EQ(write(gate, "go\n", 3), 3);
    ASSERT_TRUE(WaitForText(dir.File("programs/out"), "\n"));
    EXPECT_EQ(dir.Read("programs/out"), Ran("checked"));
    close(gate);
}
