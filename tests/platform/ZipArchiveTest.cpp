/*
 * Runs zip extraction and one-file packing on real files in a temporary folder. The usual path is
 * that MakeZip passes a list of Entry values to Python as JSON, Python builds the archive,
 * ExtractZipEntries writes the asked-for names to their targets, and the test compares outcome,
 * folder listing and bytes. Extraction is held to all or nothing: damage, a refused entry or a
 * stop must leave the old files as they were and no temporary file. Packing is checked by having
 * Python list the archive and by extracting it again.
 */
#include "platform/ZipArchive.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using platform::CreateOneFileZip;
using platform::ExtractZipEntries;
using platform::ZipHooks;
using platform::ZipMethod;
using platform::ZipOutcome;
using platform::ZipTarget;

namespace {

// Archives are made by Python's zipfile, the packer the update server uses, so the reader is
// checked against archives it did not write itself. "crc" spoils the first entry's checksum in
// both headers (the archive stays well formed), "crc_last" the last one's; "truncated" keeps the
// first half of the file.
const char* const MakeZipScript = R"(
import json, sys, zipfile
layout = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for e in layout["entries"]:
        info = zipfile.ZipInfo(e["name"], date_time=(2023, 5, 6, 7, 8, 10))
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflate"] else zipfile.ZIP_STORED
        if e["mode"] >= 0:
            info.external_attr = e["mode"] << 16
        else:  # as made on Windows: no Unix mode, the DOS archive bit
            info.create_system = 0
            info.external_attr = 0x20
        z.writestr(info, bytes.fromhex(e["hex"]))
if layout["spoil"] in ("crc", "crc_last"):
    with zipfile.ZipFile(sys.argv[2]) as z:
        spoilt = 0 if layout["spoil"] == "crc" else len(z.infolist()) - 1
        directory = z.start_dir
        with open(sys.argv[2], "rb") as f:  # the spoilt entry's record in the central directory
            for _ in range(spoilt):
                f.seek(directory + 28)
                lengths = f.read(6)
                directory += 46 + sum(int.from_bytes(lengths[i : i + 2], "little") for i in (0, 2, 4))
        offsets = (z.infolist()[spoilt].header_offset + 14, directory + 16)
    with open(sys.argv[2], "r+b") as f:
        for offset in offsets:
            f.seek(offset)
            crc = int.from_bytes(f.read(4), "little") ^ 0xFFFFFFFF
            f.seek(offset)
            f.write(crc.to_bytes(4, "little"))
elif layout["spoil"] == "truncated":
    data = open(sys.argv[2], "rb").read()
    open(sys.argv[2], "wb").write(data[: len(data) // 2])
)";

// Names, compression methods and sizes of an archive, one line each, as Python reads them.
const char* const ListZipScript = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], "w") as out:
    for i in z.infolist():
        out.write("%s %d %d\n" % (i.filename, i.compress_type, i.file_size))
)";

// One entry as the archive is to hold it. The name goes in as given, so it may carry folders,
// "..", backslashes or a leading slash; a trailing slash makes a folder entry.
struct Entry {
    std::string name;
    std::string bytes;
    // The mode includes the file type: 0100755 is a regular file, 0120777 a symbolic link.
    int mode = -1; // Unix mode; -1 for an entry made on Windows, which has none
    bool deflate = true;
};

// Passes the script after -c, so it finds its own arguments from sys.argv[1] on. The ASSERT macros
// need a void function and return only from here: on failure the test is marked as failed, but the
// caller carries on.
void RunPython(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {DEBIAN_PYTHON, "-c"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python failed";
}

// Two digits a byte, high half first: 0xE0 gives "e0". JSON strings must be UTF-8, so raw bytes
// such as those of Noise could not go into the layout directly.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a negative char would index before the table.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

void MakeZip(const TempDir& dir, const std::string& archive, const std::vector<Entry>& entries,
             const std::string& spoil = "") {
    nlohmann::json layout = {{"entries", nlohmann::json::array()}, {"spoil", spoil}};
    for (const Entry& e : entries)
        layout["entries"].push_back(
            {{"name", e.name}, {"hex", Hex(e.bytes)}, {"mode", e.mode}, {"deflate", e.deflate}});
    dir.Write("layout.json", layout.dump());
    RunPython({MakeZipScript, dir.File("layout.json"), dir.File(archive)});
}

// Names directly inside the folder, hidden files and subfolders included. A directory iterator
// gives no fixed order, hence the sort; it goes by byte, so expected lists put uppercase before
// lowercase.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the setuid, setgid and sticky bits, so one that got through would show. stat follows
// links, so a link yields its target's mode.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Bytes that do not repeat within a chunk, so deflate cannot make them small.
std::string Noise(size_t size) {
    std::string bytes(size, '\0');
    // A fixed seed for a 32-bit xorshift generator, so equal sizes give equal bytes in each run.
    // It must not be zero, since shifts and exclusive ors would keep the state at zero.
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// Each of `names` to `folder` under that name.
std::vector<ZipTarget> Into(const std::string& folder, const std::vector<std::string>& names) {
    // The name is both the entry looked up and the file written. Tests that need the two to differ
    // build their targets by hand.
    std::vector<ZipTarget> targets;
    for (const std::string& name : names)
        targets.push_back({name, folder + "/" + name});
    return targets;
}

} // namespace

// Entries are asked for by the last part of their name, after a slash or a backslash:
// "Report/A.TXT" answers to A.TXT, "..\..\win.txt" to win.txt. The target path alone decides where
// a file goes. "/abs/root.txt" is not asked for, so it must not appear.
TEST(ZipExtraction, EachAskedForFileLandsAtItsOwnPathAndNothingElseIsWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    std::string big = Noise(200 * 1024);
    MakeZip(dir, "VEL.zip",
            {{"Report/", ""},
             {"Report/A.TXT", "alpha"},
             {"B.BIN", big, -1, false},
             {"../../evil.txt", "evil"},
             {"..\\..\\win.txt", "win"},
             {"/abs/root.txt", "root"},
             {"EMPTY.DAT", ""}});

    std::filesystem::create_directory(dir.File("prog/Report"));

    // One entry may be asked for at two paths (two folders' copies of one file).
    platform::ZipResult result = ExtractZipEntries(dir.File("VEL.zip"),
                                                   {{"A.TXT", dir.File("prog/Report/A.TXT")},
                                                    {"B.BIN", dir.File("prog/B.BIN")},
                                                    {"evil.txt", dir.File("prog/evil.txt")},
                                                    {"win.txt", dir.File("prog/win.txt")},
                                                    {"EMPTY.DAT", dir.File("prog/Empty.dat")},
                                                    {"B.BIN", dir.File("prog/Report/B.BIN")}},
                                                   {});

    ASSERT_TRUE(result.Done()) << result.error;
    // Counts files written, not entries read: five entries, one of them written twice, make six.
    EXPECT_EQ(result.files, 6u);
    EXPECT_EQ(Listing(dir.File("prog")),
              (std::vector<std::string>{"B.BIN", "Empty.dat", "Report", "evil.txt", "win.txt"}));
    EXPECT_EQ(Listing(dir.File("prog/Report")), (std::vector<std::string>{"A.TXT", "B.BIN"}));
    EXPECT_EQ(dir.Read("prog/Report/A.TXT"), "alpha");
    EXPECT_EQ(dir.Read("prog/B.BIN"), big);
    EXPECT_EQ(dir.Read("prog/Report/B.BIN"), big);
    EXPECT_EQ(dir.Read("prog/evil.txt"), "evil");
    EXPECT_EQ(dir.Read("prog/win.txt"), "win");
    EXPECT_EQ(dir.Read("prog/Empty.dat"), "");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"VEL.zip", "layout.json", "prog"}));
    // Seen from prog, "../../evil.txt" lies one level above the temporary folder, where the
    // listings do not reach.
    EXPECT_FALSE(std::filesystem::exists(dir.File("../evil.txt")));
}

// Only the files that match the name of the temporary files exactly, and are files, go.
TEST(ZipExtraction, TheTemporaryFilesOfAKilledExtractionGoAndNothingElse) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("prog/Report"));
    // A temporary name is .rinnovo-part- with six letters or digits after it. Both folders that
    // receive a file hold such a leftover, and both must be cleared.
    dir.Write("prog/.rinnovo-part-a1B2c3", "left by a killed extraction");
    dir.Write("prog/Report/.rinnovo-part-Zz9yX8", "left there too");
    // Near misses that stay: five characters after the prefix, then an added extension, then
    // another prefix.
    dir.Write("prog/.rinnovo-part-short", "someone else's");
    dir.Write("prog/.rinnovo-part-a1B2c3.txt", "someone else's");
    dir.Write("prog/.tmp-a1B2c3", "someone else's");
    // The folder and the link have six fitting characters each, so only their type keeps them from
    // being removed.
    std::filesystem::create_directory(dir.File("prog/.rinnovo-part-folder"));
    std::filesystem::create_symlink("A.EXE", dir.File("prog/.rinnovo-part-link00"));
    MakeZip(dir, "VEL.zip", {{"A.EXE", "a"}, {"B.DLL", "b"}});

    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"),
                          {{"A.EXE", dir.File("prog/A.EXE")}, {"B.DLL", dir.File("prog/Report/B.DLL")}}, {});

    ASSERT_TRUE(result.Done()) << result.error;
    EXPECT_EQ(
        Listing(dir.File("prog")),
        (std::vector<std::string>{".rinnovo-part-a1B2c3.txt", ".rinnovo-part-folder", ".rinnovo-part-link00",
                                  ".rinnovo-part-short", ".tmp-a1B2c3", "A.EXE", "Report"}));
    EXPECT_EQ(Listing(dir.File("prog/Report")), std::vector<std::string>{"B.DLL"});
}

// Names match by exact case: b.dll is missing though the archive has B.DLL. A.EXE is present and
// asked for first, yet the folder stays empty, so the whole list must be looked up before the
// first write.
TEST(ZipExtraction, AFileTheArchiveLacksFailsBeforeAnythingIsWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    MakeZip(dir, "VEL.zip", {{"Updates/Velmar/A.EXE", "a"}, {"Updates/Velmar/B.DLL", "b"}});

    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), {"A.EXE", "b.dll", "B.DLL"}), {});

    EXPECT_EQ(result.outcome, ZipOutcome::Missing);
    EXPECT_EQ(result.missingEntry, "b.dll");
    EXPECT_NE(result.error.find("manca il file \"b.dll\""), std::string::npos) << result.error;
    EXPECT_TRUE(Listing(dir.File("prog")).empty());
}

// OLD.EXE keeps its 0700 although the archive says 0644. New files take the archive's permission
// bits less the umask: WIDE gives 0666 & ~022 = 0644, and SETUID loses its 04000 bit to become
// 0755. PLAIN.TXT has no Unix mode and ends up 0644.
TEST(ZipExtraction, ReplacedFilesKeepTheirModeNewOnesTakeTheArchivesAndAllTakeItsTime) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    dir.Write("prog/OLD.EXE", "old", 0700);
    MakeZip(dir, "VEL.zip",
            {{"OLD.EXE", "new", 0100644},
             {"NEW.EXE", "x", 0100755},
             {"PLAIN.TXT", "x"},
             {"SETUID", "x", 0104755},
             {"WIDE", "x", 0100666}});
    mode_t previous = umask(022);

    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"),
                          Into(dir.File("prog"), {"OLD.EXE", "NEW.EXE", "PLAIN.TXT", "SETUID", "WIDE"}), {});
    // The umask belongs to the whole process, so it is restored before the first ASSERT that could
    // return early and leave it changed for later tests.
    umask(previous);

    ASSERT_TRUE(result.Done()) << result.error;
    EXPECT_EQ(dir.Read("prog/OLD.EXE"), "new");
    struct Expected {
        const char* name;
        mode_t mode;
    };
    for (Expected expected : {Expected{"OLD.EXE", 0700}, Expected{"NEW.EXE", 0755},
                              Expected{"PLAIN.TXT", 0644}, Expected{"SETUID", 0755}, Expected{"WIDE", 0644}})
        EXPECT_EQ(ModeOf(dir.File("prog/") + expected.name), expected.mode) << expected.name;

    // The time MakeZipScript gives to every entry, taken as local time because the zip fields name
    // no time zone. tm counts years from 1900 and months from 0. The format keeps seconds in steps
    // of two, so an even value survives exactly.
    std::tm stamp{};
    stamp.tm_year = 2023 - 1900;
    stamp.tm_mon = 4;
    stamp.tm_mday = 6;
    stamp.tm_hour = 7;
    stamp.tm_min = 8;
    stamp.tm_sec = 10;
    stamp.tm_isdst = -1;
    struct stat info;
    ASSERT_EQ(stat(dir.File("prog/NEW.EXE").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, std::mktime(&stamp));
    ASSERT_EQ(stat(dir.File("prog/OLD.EXE").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, std::mktime(&stamp));
}

// VELMAR.EXE a link to /etc/shadow: the target stays as it was, and the new regular file is
// made as a new program file, neither root:shadow nor 0640.
TEST(ZipExtraction, ALinkInAFilesPlaceIsReplacedAsANewFileAndItsTargetLeftAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    // This etc/shadow lies in the temporary folder. Its 0640 differs from both expected modes, so
    // a mode copied through the link would show.
    dir.Write("etc/shadow", "root:secret:19000::::::\n", 0640);
    std::string shadow = dir.File("etc/shadow");
    // Giving the file to group 42 needs root. It makes a group copied from the target visible,
    // since the new files must have the process's own.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(shadow.c_str(), 0, 42), 0);
    }
    struct stat before;
    ASSERT_EQ(lstat(shadow.c_str(), &before), 0);
    std::filesystem::create_symlink(shadow, dir.File("prog/VELMAR.EXE"));
    std::filesystem::create_symlink(shadow, dir.File("prog/PLAIN.TXT"));
    MakeZip(dir, "VEL.zip", {{"VELMAR.EXE", "new program", 0100755}, {"PLAIN.TXT", "text"}});
    mode_t previous = umask(022);

    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), {"VELMAR.EXE", "PLAIN.TXT"}), {});
    umask(previous);

    ASSERT_TRUE(result.Done()) << result.error;
    for (auto [name, mode] : {std::pair<const char*, mode_t>{"VELMAR.EXE", 0755}, {"PLAIN.TXT", 0644}}) {
        struct stat info;
        // stat would follow a link left in place and report its target as a regular file.
        ASSERT_EQ(lstat(dir.File(std::string("prog/") + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
        EXPECT_EQ(info.st_uid, geteuid()) << name;
        EXPECT_EQ(info.st_gid, getegid()) << name;
    }
    EXPECT_EQ(dir.Read("prog/VELMAR.EXE"), "new program");
    struct stat after;
    ASSERT_EQ(lstat(shadow.c_str(), &after), 0);
    EXPECT_EQ(dir.Read("etc/shadow"), "root:secret:19000::::::\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

// Linux refuses to open a running executable for writing (ETXTBSY), so writing the new bytes into
// the old file would fail. A new file put in its place under the same name works, and the running
// process keeps the old one.
TEST(ZipExtraction, ReplacesTheFileOfARunningProgram) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    std::filesystem::copy_file("/bin/sleep", dir.File("prog/PROG"));
    std::string program = dir.File("prog/PROG");
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    MakeZip(dir, "VEL.zip", {{"PROG", "new program", 0100755}});

    platform::ZipResult result = ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), {"PROG"}), {});
    // Killed and reaped before the result is asserted, so an early return leaves no process
    // behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(result.Done()) << result.error;
    EXPECT_EQ(dir.Read("prog/PROG"), "new program");
}

// Every file entry of the archive is asked for, over old copies of them all: a damaged archive,
// wherever the damage lies, replaces none of them and leaves no temporary file.
TEST(ZipExtraction, ADamagedArchiveReplacesNothing) {
    // Each name in asked also gets an old copy in prog beforehand. errorPart must occur in the
    // error; an empty one is found in any string, so it checks nothing.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> asked;
        const char* spoil;
        ZipOutcome outcome;
        const char* errorPart;
    };
    // An archive with no files is Done with 0 files when nothing is asked for. Entries not asked
    // for count too: a wrong checksum, a name whose last part is "." or "..", or a symbolic link
    // refuses the whole archive. With "crc_last" the 102400 bytes of A.EXE and then B.DLL read
    // well before C.EXE fails, so replacing files one by one would be caught.
    const std::vector<Case> cases = {
        {"two good entries",
         {{"A.EXE", "a"}, {"sub/B.DLL", "b", -1, false}},
         {"A.EXE", "B.DLL"},
         "",
         ZipOutcome::Done,
         ""},
        {"no entries", {}, {}, "", ZipOutcome::Done, ""},
        {"only a folder", {{"Report/", ""}}, {}, "", ZipOutcome::Done, ""},
        {"the first entry's checksum",
         {{"A.EXE", "some program bytes"}, {"B.DLL", "b"}},
         {"A.EXE", "B.DLL"},
         "crc",
         ZipOutcome::Damaged,
         "CRC"},
        {"the last entry's checksum, once the others are written",
         {{"A.EXE", Noise(100 * 1024)}, {"B.DLL", "b"}, {"C.EXE", "some program bytes"}},
         {"A.EXE", "B.DLL", "C.EXE"},
         "crc_last",
         ZipOutcome::Damaged,
         "\"C.EXE\""},
        {"the checksum of an entry not asked for",
         {{"OTHER.DAT", "not asked for"}, {"A.EXE", "a"}},
         {"A.EXE"},
         "crc",
         ZipOutcome::Damaged,
         "OTHER.DAT"},
        {"cut in half", {{"A.EXE", Noise(4096)}}, {"A.EXE"}, "truncated", ZipOutcome::Damaged, "VEL.zip"},
        {"name ..", {{"A.EXE", "a"}, {"..", "x"}}, {"A.EXE"}, "", ZipOutcome::Damaged, "\"..\""},
        {"name ending in ..",
         {{"A.EXE", "a"}, {"sub/..", "x"}},
         {"A.EXE"},
         "",
         ZipOutcome::Damaged,
         "sub/.."},
        {"name ending in .",
         {{"A.EXE", "a"}, {"sub\\.", "x"}},
         {"A.EXE"},
         "",
         ZipOutcome::Damaged,
         "nome di file non valido"},
        {"a symbolic link",
         {{"A.EXE", "a"}, {"LINK", "/etc/passwd", 0120777}},
         {"A.EXE"},
         "",
         ZipOutcome::Damaged,
         "LINK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.File("prog"));
        for (const std::string& name : c.asked)
            dir.Write("prog/" + name, "old " + name);
        MakeZip(dir, "VEL.zip", c.entries, c.spoil);

        platform::ZipResult result =
            ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), c.asked), {});

        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
        EXPECT_EQ(result.files, c.outcome == ZipOutcome::Done ? c.asked.size() : 0u);
        std::vector<std::string> sorted = c.asked;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(Listing(dir.File("prog")), sorted) << "no temporary file stays";
        // Tests both directions at once: the old bytes must still be there after a refusal and be
        // gone after Done.
        for (const std::string& name : c.asked)
            EXPECT_EQ(dir.Read("prog/" + name) == "old " + name, c.outcome != ZipOutcome::Done) << name;
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"VEL.zip", "layout.json", "prog"}));
    }

    // Files that are not archives at all. A path that does not exist is Damaged too, not Missing,
    // which stands for a wanted entry the archive lacks.
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    dir.Write("empty.zip", "");
    dir.Write("garbage.zip", "this is not a zip archive\r\n");
    for (const char* name : {"empty.zip", "garbage.zip", "missing.zip"}) {
        platform::ZipResult result = ExtractZipEntries(dir.File(name), Into(dir.File("prog"), {"A.EXE"}), {});
        EXPECT_EQ(result.outcome, ZipOutcome::Damaged) << name;
        EXPECT_NE(result.error.find(name), std::string::npos) << result.error;
    }
    EXPECT_TRUE(Listing(dir.File("prog")).empty());
}

// A check that keeps what it was shown and passes only the bytes it expects for a name.
class ExpectedBytes : public platform::ZipEntryCheck {
public:
    // Holds references to both maps, so they must outlive the check, and later changes to the
    // expected bytes take effect.
    ExpectedBytes(std::string name, const std::map<std::string, std::string>& expected,
                  std::map<std::string, std::string>& seen)
        : m_name(std::move(name)), m_expected(expected), m_seen(seen) {}
    // An entry may come in several chunks, so the bytes are appended to what the name already has.
    void Add(const char* data, size_t size) override { m_seen[m_name].append(data, size); }
    // Compares all the bytes added so far, so it is meaningful only after the last Add. A name
    // with no expected bytes is refused as well. The extraction hands the error on unchanged.
    bool Passes(std::string& error) override {
        auto found = m_expected.find(m_name);
        if (found != m_expected.end() && found->second == m_seen[m_name])
            return true;
        error = "il file \"" + m_name + "\" non è quello atteso";
        return false;
    }

private:
    std::string m_name;
    const std::map<std::string, std::string>& m_expected;
    std::map<std::string, std::string>& m_seen;
};

// Each entry is shown whole to its check: one the check refuses, found once the files before it
// are written beside their old copies, leaves every old file in place and no temporary file.
TEST(ZipEntryChecks, AnEntryItsCheckRefusesLeavesEveryOldFileInPlace) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    dir.Write("prog/B.DLL", "old B");
    dir.Write("prog/C.EXE", "old C");
    std::string big = Noise(150 * 1024);
    // The order matters: A.TXT and B.DLL pass before C.EXE is refused for holding "tampered"
    // instead of "program". A.TXT has no old copy, so it must be absent afterwards, while the
    // other two keep their old bytes.
    MakeZip(dir, "VEL.zip",
            {{"Report/", ""}, {"Report/A.TXT", "alpha"}, {"B.DLL", big}, {"C.EXE", "tampered"}});
    std::map<std::string, std::string> expected = {{"A.TXT", "alpha"}, {"B.DLL", big}, {"C.EXE", "program"}};
    std::vector<platform::ZipTarget> targets;
    for (const char* name : {"A.TXT", "B.DLL", "C.EXE"})
        targets.push_back({name, dir.File(std::string("prog/") + name)});

    std::map<std::string, std::string> seen;
    ZipHooks hooks;
    hooks.checkEntry = [&](const std::string& name) {
        return std::make_unique<ExpectedBytes>(name, expected, seen);
    };
    platform::ZipResult result = ExtractZipEntries(dir.File("VEL.zip"), targets, hooks);
    EXPECT_EQ(result.outcome, ZipOutcome::Refused);
    EXPECT_EQ(result.error, "il file \"C.EXE\" non è quello atteso");
    EXPECT_EQ(result.files, 0u);
    EXPECT_EQ(seen["A.TXT"], "alpha");
    EXPECT_TRUE(seen["B.DLL"] == big) << "every chunk reaches the check";
    EXPECT_EQ(Listing(dir.File("prog")), (std::vector<std::string>{"B.DLL", "C.EXE"}));
    EXPECT_EQ(dir.Read("prog/B.DLL"), "old B");
    EXPECT_EQ(dir.Read("prog/C.EXE"), "old C");

    // The checks refer to this map, so the same archive, targets and hooks now pass.
    expected["C.EXE"] = "tampered";
    // Without this the second pass would append to the first one's bytes, and A.TXT would read
    // "alphaalpha".
    seen.clear();
    ASSERT_TRUE(ExtractZipEntries(dir.File("VEL.zip"), targets, hooks).Done());
    EXPECT_EQ(dir.Read("prog/B.DLL"), big);
    EXPECT_EQ(dir.Read("prog/C.EXE"), "tampered");
}

// The pass reads B.DLL too, though it is not asked for: its bytes count.
TEST(ZipProgress, CountsTheBytesOfEveryEntryAndPumpsAsItGoes) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    MakeZip(dir, "VEL.zip", {{"A.EXE", Noise(150 * 1024)}, {"Report/", ""}, {"B.DLL", Noise(50 * 1024)}});
    // 150 KiB of A.EXE and 50 KiB of B.DLL make 204800 bytes; the folder entry adds none.
    const uint64_t total = 200 * 1024;

    std::vector<std::pair<uint64_t, uint64_t>> reports;
    int pumps = 0;
    ZipHooks hooks{[&](uint64_t done, uint64_t of) { reports.emplace_back(done, of); },
                   [&] { return ++pumps > 0; }};
    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), {"A.EXE"}), hooks);
    ASSERT_TRUE(result.Done()) << result.error;
    ASSERT_GE(reports.size(), 4u) << "one report per chunk";
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), std::make_pair(total, total));
    EXPECT_GE(pumps, static_cast<int>(reports.size()));
    EXPECT_EQ(Listing(dir.File("prog")), std::vector<std::string>{"A.EXE"});
}

// The stop comes once B.DLL is written whole, before A.EXE: neither is replaced.
TEST(ZipProgress, APumpThatAsksToStopEndsThePassAndReplacesNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    dir.Write("prog/A.EXE", "old");
    dir.Write("prog/B.DLL", "old");
    MakeZip(dir, "VEL.zip", {{"B.DLL", "b"}, {"A.EXE", Noise(300 * 1024)}});

    int pumps = 0;
    // The empty function means no progress reports. The pump returns true twice and false at its
    // third call, as 3 < 3 does not hold.
    ZipHooks hooks{{}, [&] { return ++pumps < 3; }};
    platform::ZipResult result =
        ExtractZipEntries(dir.File("VEL.zip"), Into(dir.File("prog"), {"B.DLL", "A.EXE"}), hooks);
    EXPECT_EQ(result.outcome, ZipOutcome::Stopped);
    EXPECT_EQ(result.files, 0u);
    // Exactly 3, so the pump is not asked again once it has said stop.
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(dir.Read("prog/A.EXE"), "old");
    EXPECT_EQ(dir.Read("prog/B.DLL"), "old");
    EXPECT_EQ(Listing(dir.File("prog")), (std::vector<std::string>{"A.EXE", "B.DLL"}));
}

TEST(OneFileZip, HoldsTheFileUnderItsBareNameDeflatedOrStored) {
    TempDir dir;
    // Repetitive text deflates well, the reverse of Noise. The line has 48 bytes, so the loop ends
    // after 2134 lines at 102432 bytes, the first multiple not below 102400.
    std::string text;
    while (text.size() < 100 * 1024)
        text += "UPDATE OR INSERT INTO APPM_APPLICATION_MODULES\r\n";
    dir.Write("prog/MODULE.DLL", text);

    for (ZipMethod method : {ZipMethod::Deflate, ZipMethod::Store}) {
        bool deflate = method == ZipMethod::Deflate;
        std::vector<std::pair<uint64_t, uint64_t>> reports;
        ZipHooks hooks{[&](uint64_t done, uint64_t of) { reports.emplace_back(done, of); }, {}};

        platform::ZipResult result =
            CreateOneFileZip(dir.File("prog/MODULE.DLL"), dir.File("MODULE.ZIP"), method, hooks);

        ASSERT_TRUE(result.Done()) << result.error;
        RunPython({ListZipScript, dir.File("MODULE.ZIP"), dir.File("listing.txt")});
        // 8 and 0 are the zip format's numbers for deflate and store, so the first round expects
        // "MODULE.DLL 8 102432", with no folder before the name.
        EXPECT_EQ(dir.Read("listing.txt"),
                  "MODULE.DLL " + std::string(deflate ? "8 " : "0 ") + std::to_string(text.size()) + "\n");
        // A stored archive holds all the bytes plus headers, so it cannot be smaller than the
        // text.
        EXPECT_EQ(std::filesystem::file_size(dir.File("MODULE.ZIP")) < text.size(), deflate);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(uint64_t(text.size()), uint64_t(text.size())));

        // In the second round the folder already exists; create_directory then returns false
        // without throwing, and the extraction replaces the first round's file.
        std::filesystem::create_directory(dir.File("out"));
        ASSERT_TRUE(
            ExtractZipEntries(dir.File("MODULE.ZIP"), Into(dir.File("out"), {"MODULE.DLL"}), {}).Done());
        EXPECT_EQ(dir.Read("out/MODULE.DLL"), text);
    }
}

// A pump that refuses at its first call and a source that does not exist both aim at the same old
// archive. Both run before the checks, so one look at the folder covers them: the old bytes are
// intact and no partial file remains.
TEST(OneFileZip, FailureOrStopLeavesWhatWasThereBefore) {
    TempDir dir;
    dir.Write("MODULE.DLL", Noise(512 * 1024));
    dir.Write("MODULE.ZIP", "stale");

    platform::ZipResult stopped = CreateOneFileZip(dir.File("MODULE.DLL"), dir.File("MODULE.ZIP"),
                                                   ZipMethod::Deflate, {{}, [] { return false; }});
    platform::ZipResult missing =
        CreateOneFileZip(dir.File("NONE.DLL"), dir.File("MODULE.ZIP"), ZipMethod::Deflate, {});

    EXPECT_EQ(stopped.outcome, ZipOutcome::Stopped);
    EXPECT_EQ(missing.outcome, ZipOutcome::Failed);
    EXPECT_NE(missing.error.find("NONE.DLL"), std::string::npos) << missing.error;
    EXPECT_EQ(dir.Read("MODULE.ZIP"), "stale");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"MODULE.DLL", "MODULE.ZIP"}));
}
