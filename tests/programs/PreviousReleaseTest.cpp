// Keeping the files the extraction replaces, and putting them back: real archives, real files,
// hard links checked by their inodes.
#include "programs/PreviousRelease.h"
#include "platform/Sha256.h"
#include "platform/ZipArchive.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <zip.h>

namespace {

namespace fs = std::filesystem;

// An archive of the entries given, by name and bytes.
void MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // An existing archive at the path is discarded. The source made for each entry borrows the
    // caller's bytes (the last argument 0 leaves them unowned), and libzip reads them only in
    // zip_close, so the entries must outlive that call. A failed ASSERT returns from this helper
    // alone; the caller carries on.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

struct stat StatOf(const std::string& path) {
    // Zeroed first, so a path that lstat cannot read comes back with mode 0 and inode 0. lstat
    // describes a link itself and not its target.
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

void SetTime(const std::string& path, time_t seconds, long nanoseconds) {
    // The first element is the access time, the second the modification time; both get the same
    // value. The flag makes a link's own times change, not those of its target.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class PreviousReleaseTest : public ::testing::Test {
protected:
    // Three old files are on disk against four entries in the archive, so NEW.DLL is the one with
    // nothing to replace. The time is set after each write because writing would move it, and its
    // odd nanoseconds show up any rounding to whole seconds.
    PreviousReleaseTest() {
        fs::create_directories(dir.File("Velmar/BIN"));
        for (const auto& [name, bytes] : kOld) {
            dir.Write(name, bytes);
            SetTime(dir.File(name), 1'600'000'000, 123456789);
        }
        MakeArchive(dir.File("AB-12.zip"), {{"VELMAR.EXE", "new program"},
                                            {"VelmarDB.dll", "new library"},
                                            {"TOOL.EXE", "new tool"},
                                            {"NEW.DLL", "a file the release adds"}});
    }

    std::string Folder() const { return dir.File("Velmar") + "/"; }

    // The program step's extraction with the keep hook, as the fetch installs it.
    platform::ZipResult Extract(const std::string& release, int keep, int64_t now = 1'700'000'000) {
        platform::ZipHooks hooks;
        hooks.beforeReplace = [this, release, keep,
                               now](const std::vector<platform::ZipReplacement>& replacing,
                                    std::string& error) {
            // An entry missing from listed gets an empty string from operator[], which is how a
            // test says that the release listed no hash for it.
            std::vector<Replacement> replacements;
            for (const platform::ZipReplacement& file : replacing)
                replacements.push_back({file.path, file.temporaryPath, listed[file.entryName]});
            // A false return with its error text makes the extraction end as Failed, which the
            // test with the linked folder relies on.
            return KeepReplacedFiles({Folder(), release, keep, now}, replacements, error);
        };
        // Entry names are flat in the archive while targets are full paths: TOOL.EXE goes into
        // BIN, the others into the program folder itself.
        return platform::ExtractZipEntries(dir.File("AB-12.zip"),
                                           {{"VELMAR.EXE", dir.File("Velmar/VELMAR.EXE")},
                                            {"VelmarDB.dll", dir.File("Velmar/VelmarDB.dll")},
                                            {"TOOL.EXE", dir.File("Velmar/BIN/TOOL.EXE")},
                                            {"NEW.DLL", dir.File("Velmar/NEW.DLL")}},
                                           hooks);
    }

    const std::vector<std::pair<std::string, std::string>> kOld = {{"Velmar/VELMAR.EXE", "old program"},
                                                                   {"Velmar/VelmarDB.dll", "old library"},
                                                                   {"Velmar/BIN/TOOL.EXE", "old tool"}};
    TempDir dir;
    std::map<std::string, std::string> listed; // the SHA-256 a signed release lists, by entry
};

TEST_F(PreviousReleaseTest, TheReplacedFilesAreKeptAsHardLinksWithTheirRecordAndPutBackWithTheirTimes) {
    // Taken before the extraction, since the paths name new files afterwards. A kept copy with the
    // same inode number is the old file itself under a second name, not a duplicate of its bytes.
    std::map<std::string, ino_t> oldInodes;
    for (const auto& [name, bytes] : kOld)
        oldInodes[dir.File(name)] = StatOf(dir.File(name)).st_ino;

    ASSERT_TRUE(Extract("livello-3-note-3-20260101T000000Z", 1).Done());

    // The folder must be open to its owner alone, whatever the mode of the program folder around
    // it.
    EXPECT_EQ(StatOf(dir.File("Velmar/Precedente")).st_mode & 0777, 0700u);
    std::vector<KeptRelease> kept = ReadKeptReleases(Folder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "livello-3-note-3-20260101T000000Z");
    ASSERT_EQ(kept[0].files.size(), 3u) << "a file that was not there is not kept";
    for (const KeptFile& file : kept[0].files) {
        std::string copy = dir.File("Velmar/Precedente/" + kept[0].name + "/" + file.copy);
        // at() throws for a path that was not among the old files, so an unexpected entry in the
        // record fails the test as well.
        EXPECT_EQ(StatOf(copy).st_ino, oldInodes.at(file.path)) << "kept without a copy: " << file.path;
        EXPECT_EQ(file.seconds, 1'600'000'000);
        EXPECT_EQ(file.nanoseconds, 123456789);
        EXPECT_EQ(file.sha256.size(), 64u);
        EXPECT_TRUE(KeptFileProblem(Folder(), kept[0], file).empty());
    }
    EXPECT_EQ(dir.Read("Velmar/VELMAR.EXE"), "new program");

    std::vector<std::string> putBack;
    // The bytes and both parts of the modification time must return, so a restored file cannot be
    // told from the one the extraction replaced.
    PutBackKeptRelease(Folder(), kept[0], putBack);
    EXPECT_EQ(putBack.size(), 3u);
    for (const auto& [name, bytes] : kOld) {
        EXPECT_EQ(dir.Read(name), bytes);
        EXPECT_EQ(StatOf(dir.File(name)).st_mtim.tv_sec, 1'600'000'000);
        EXPECT_EQ(StatOf(dir.File(name)).st_mtim.tv_nsec, 123456789);
    }
    // Made again, as after a rollback cut short, it changes nothing and leaves nothing behind.
    PutBackKeptRelease(Folder(), kept[0], putBack);
    for (const auto& [name, bytes] : kOld)
        EXPECT_EQ(dir.Read(name), bytes);
    // rfind with position 0 matches only at the start of the name, so this looks for temporary
    // files by their prefix, in BIN and the kept folder too.
    for (const auto& entry : fs::recursive_directory_iterator(dir.File("Velmar")))
        EXPECT_EQ(entry.path().filename().string().rfind(".rinnovo-part-", 0), std::string::npos)
            << entry.path();

    // Concluding drops the kept release and leaves its name as the one rolled back; that note
    // lasts until ForgetRollback clears it, after which the name reads as empty.
    ConcludeRollback(Folder(), kept[0], 1'700'000'100, SuiteLockMark{});
    EXPECT_TRUE(ReadKeptReleases(Folder()).empty());
    EXPECT_EQ(RolledBackRelease(Folder()), kept[0].name);
    ForgetRollback(Folder());
    EXPECT_EQ(RolledBackRelease(Folder()), "");
}

// A file the release keeps already is the older one: a second program step of the same release
// (a retry, a run after one cut short) does not put the newer file in its place.
TEST_F(PreviousReleaseTest, AFileIsKeptOncePerReleaseAndOnlyTheNewestReleasesStay) {
    // The first run keeps the three old files. By the second, VelmarDB.dll holds other bytes and
    // NEW.DLL exists, so the record grows from 3 files to 4, but the library kept first stays:
    // putting back gives "old library", not "changed by hand".
    ASSERT_TRUE(Extract("esecuzione-A", 2, 100).Done());
    dir.Write("Velmar/VelmarDB.dll", "changed by hand");
    ASSERT_TRUE(Extract("esecuzione-A", 2, 100).Done());
    std::vector<KeptRelease> kept = ReadKeptReleases(Folder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].files.size(), 4u) << "NEW.DLL, there now, joins; the others stay as first kept";
    std::vector<std::string> putBack;
    PutBackKeptRelease(Folder(), kept[0], putBack);
    EXPECT_EQ(dir.Read("Velmar/VelmarDB.dll"), "old library");

    // With keep at 2, B joins A, then C pushes A out as the oldest, and the list reads newest
    // first: C, B. D then runs with keep at 1, which removes both of them and not just one.
    ASSERT_TRUE(Extract("esecuzione-B", 2, 200).Done());
    ASSERT_TRUE(Extract("esecuzione-C", 2, 300).Done());
    kept = ReadKeptReleases(Folder());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "esecuzione-C");
    EXPECT_EQ(kept[1].name, "esecuzione-B");
    ASSERT_TRUE(Extract("esecuzione-D", 1, 400).Done());
    kept = ReadKeptReleases(Folder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "esecuzione-D");

    // With keep at 0 the run makes no record of its own, and it does not clear the one already
    // there either: D is still first.
    ASSERT_TRUE(Extract("esecuzione-E", 0, 500).Done());
    EXPECT_EQ(ReadKeptReleases(Folder()).front().name, "esecuzione-D") << "0 keeps nothing";
}

// Works out the expected hash from the bytes themselves, in the hexadecimal text form that the
// records use.
std::string Sha256Of(const std::string& bytes) {
    platform::Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    return platform::HexDigest(hash.Finish());
}

// A file this updater installed from a signed release is kept with the SHA-256 the release listed,
// without reading it, as long as it is still that file; any other file is read.
TEST_F(PreviousReleaseTest, AFileThisUpdaterInstalledIsKeptWithTheHashItsReleaseListed) {
    // The parentheses matter: they give 64 letters, the length of a real digest in hexadecimal,
    // where braces would build a string of two characters.
    const std::string listedOnly(64, 'a'); // not the bytes' own: shows that nothing was read
    listed = {{"VELMAR.EXE", listedOnly}, {"VelmarDB.dll", Sha256Of("new library")}};
    // Run A keeps the old files and installs the new ones with the hashes listed. Only run B,
    // which replaces what A installed, can record those hashes, so the checks below look at B.
    ASSERT_TRUE(Extract("esecuzione-A", 1, 100).Done());
    dir.Write("Velmar/VelmarDB.dll", "changed by hand");
    ASSERT_TRUE(Extract("esecuzione-B", 1, 200).Done());

    KeptRelease kept = ReadKeptReleases(Folder()).front();
    ASSERT_EQ(kept.name, "esecuzione-B");
    std::map<std::string, std::string> recorded;
    for (const KeptFile& file : kept.files)
        recorded[file.path] = file.sha256;
    // Three outcomes side by side: the untouched program carries the listed hash though its bytes
    // hash to something else, the library edited between the runs carries the hash of its new
    // bytes, and the tool with no listed hash was read.
    EXPECT_EQ(recorded[dir.File("Velmar/VELMAR.EXE")], listedOnly);
    EXPECT_EQ(recorded[dir.File("Velmar/VelmarDB.dll")], Sha256Of("changed by hand"));
    EXPECT_EQ(recorded[dir.File("Velmar/BIN/TOOL.EXE")], Sha256Of("new tool")) << "listed nothing: read";
    // A kept copy is held to the hash recorded: bytes that are not the release's are refused.
    for (const KeptFile& file : kept.files)
        EXPECT_EQ(KeptFileProblem(Folder(), kept, file).empty(), file.sha256 != listedOnly) << file.path;
}

TEST_F(PreviousReleaseTest, TheUpdaterAndItsMirrorAreNeverKept) {
    // Both files really exist, so their absence from the record comes from the rule that leaves
    // them out and not from there being nothing to keep. VELMAR.EXE goes along in the same call to
    // show that the others do not stop it.
    dir.Write("Velmar/NolvoUpdate.EXE", "updater");
    dir.Write("Velmar/~NolvoUpdate.EXE", "mirror");
    std::string error;
    // Called directly, without an extraction, because the archive has no entry for the updater.
    // The empty strings stand where the temporary path and the listed hash would go.
    ASSERT_TRUE(KeepReplacedFiles({Folder(), "esecuzione-A", 1, 1},
                                  {{dir.File("Velmar/NolvoUpdate.EXE"), "", ""},
                                   {dir.File("Velmar/~NolvoUpdate.EXE"), "", ""},
                                   {dir.File("Velmar/VELMAR.EXE"), "", ""}},
                                  error))
        << error;
    std::vector<KeptRelease> kept = ReadKeptReleases(Folder());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].files.size(), 1u);
    EXPECT_EQ(kept[0].files[0].path, dir.File("Velmar/VELMAR.EXE"));
}

// Root keeps files there: a link in the folder's place is not followed, and a keep that fails
// replaces nothing.
TEST_F(PreviousReleaseTest, AKeptFolderThatIsALinkIsRefusedAndNothingIsReplaced) {
    // The link has to be in place before the extraction, and its target starts empty so that
    // anything written through it would show at the end.
    fs::create_directories(dir.File("elsewhere"));
    fs::create_directory_symlink(dir.File("elsewhere"), dir.File("Velmar/Precedente"));
    platform::ZipResult result = Extract("esecuzione-A", 1);
    EXPECT_EQ(result.outcome, platform::ZipOutcome::Failed);
    EXPECT_NE(result.error.find("Impossibile conservare la versione precedente"), std::string::npos)
        << result.error;
    for (const auto& [name, bytes] : kOld)
        EXPECT_EQ(dir.Read(name), bytes);
    EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
}

TEST_F(PreviousReleaseTest, AKeptFileThatNoLongerMatchesItsRecordIsNamed) {
    // One way to damage a kept copy, with the part of the Italian message that must name the
    // damage.
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> spoil;
        const char* expected;
    };
    const Case cases[] = {
        {"removed", [](const std::string& copy) { fs::remove(copy); }, "non c'è più"},
        {"longer", [](const std::string& copy) { std::ofstream(copy, std::ios::app) << "x"; },
         "altra dimensione"},
        {"same size and time, other bytes",
         [](const std::string& copy) {
             // Opening with in as well as out keeps the contents, so only the first byte changes;
             // a plain ofstream would cut the file to one byte and the size check would answer
             // instead. No test file starts with X, so the bytes do differ. With the old time put
             // back, only the hash can tell.
             struct stat before = StatOf(copy);
             std::ofstream(copy, std::ios::binary | std::ios::in) << "X";
             SetTime(copy, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
         },
         "SHA-256 diverso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same release name, and a file already kept under a name is not kept
        // again. Without this removal the second case would start from the copy that the first one
        // spoiled.
        fs::remove_all(dir.File("Velmar/Precedente"));
        for (const auto& [name, bytes] : kOld)
            dir.Write(name, bytes);
        ASSERT_TRUE(Extract("esecuzione-A", 1).Done());
        KeptRelease kept = ReadKeptReleases(Folder()).front();
        const KeptFile& file = kept.files.front();
        c.spoil(dir.File("Velmar/Precedente/esecuzione-A/" + file.copy));
        std::string problem = KeptFileProblem(Folder(), kept, file);
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
        EXPECT_NE(problem.find(file.path), std::string::npos) << problem;
    }
}

} // namespace
