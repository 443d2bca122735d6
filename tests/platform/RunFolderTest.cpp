/*
 * Checks where RunFolder makes its temporary folder, who may enter it and how it goes away. Each
 * test points TMPDIR at a folder of its own through ScopedEnv, creates a run folder there and
 * inspects the result on disk. Create chooses the parent and reports failure through its error
 * argument; Remove, or the end of the object, deletes the folder with its contents. The path ends
 * in a slash while the folder exists and is empty otherwise.
 */
#include "platform/RunFolder.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RunFolder;

TEST(RunFolder, APrivateFolderOfUnguessableNameUnderTmpdir) {
    TempDir dir;
    // The added slash must not show up twice: the path expected below has a single one before
    // "rinnovo-".
    ScopedEnv tmpdir("TMPDIR", dir.Path() + "/");
    RunFolder first, second;
    std::string error;
    ASSERT_TRUE(first.Create(error)) << error;
    ASSERT_TRUE(second.Create(error)) << error;
    EXPECT_NE(first.Path(), second.Path());
    for (const RunFolder* folder : {&first, &second}) {
        const std::string& path = folder->Path();
        EXPECT_EQ(path.rfind(dir.Path() + "/rinnovo-", 0), 0u) << path;
        EXPECT_EQ(path.back(), '/');
        // The pattern counts only for its length: six characters after the dash, then the closing
        // slash.
        EXPECT_EQ(path.size(), dir.Path().size() + std::string("/rinnovo-XXXXXX/").size()) << path;
        struct stat info;
        // lstat does not follow links, though the closing slash makes the system resolve the name
        // as a folder. The mask 07777 takes in the setuid, setgid and sticky bits, so none of them
        // may be set either.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, geteuid());
    }

    // An empty or relative value is passed over for /tmp, whereas the absolute but missing folder
    // further down makes Create fail.
    for (const char* value : {"", "relative/tmp"}) {
        ScopedEnv unusable("TMPDIR", value);
        RunFolder folder;
        ASSERT_TRUE(folder.Create(error)) << error;
        EXPECT_EQ(folder.Path().rfind("/tmp/rinnovo-", 0), 0u) << value << ": " << folder.Path();
    }

    ScopedEnv missing("TMPDIR", dir.File("no/such/folder"));
    RunFolder refused;
    EXPECT_FALSE(refused.Create(error));
    EXPECT_NE(error.find("Impossibile creare la cartella temporanea"), std::string::npos) << error;
    EXPECT_EQ(refused.Path(), "");
}

TEST(RunFolder, GoesWithAllItHoldsAndFollowsNoLinkOut) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.Path());
    dir.Write("outside/keep.txt", "kept");
    std::string path;
    {
        RunFolder folder;
        std::string error;
        ASSERT_TRUE(folder.Create(error)) << error;
        path = folder.Path();
        std::filesystem::create_directories(path + "notes/deeper");
        std::ofstream(path + "Aggiornamenti.html") << "<html/>";
        std::ofstream(path + "notes/deeper/note.txt") << "x";
        std::filesystem::create_symlink(dir.File("outside"), path + "notes/to-folder");
        std::filesystem::create_symlink(dir.File("outside/keep.txt"), path + "to-file");

        folder.Remove();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_EQ(folder.Path(), "");
        EXPECT_EQ(dir.Read("outside/keep.txt"), "kept");

        // The same object can create again after Remove. This second folder is left for the
        // destructor, which must clear it as well.
        ASSERT_TRUE(folder.Create(error)) << error;
        path = folder.Path();
        std::ofstream(path + "left.txt") << "y";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the folder goes with the object";
    EXPECT_EQ(dir.Read("outside/keep.txt"), "kept");
}

// A $TMPDIR another user could change lets them rename the run's folder away and put one of
// theirs in its place mid-run: /tmp is taken instead. A sticky folder others may write, as /tmp
// itself, keeps the folder root's.
TEST(RunFolder, ATmpdirAnotherUserCouldChangeIsPassedOverForTmp) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool used;
    } cases[] = {
        {"root's", 0755, 0, true},
        {"sticky, open to all", 01777, 0, true},
        {"another user's", 0700, 65534, false},
        {"open to all without the sticky bit", 0777, 0, false},
        {"writable by its group", 0775, 0, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.File("tmp"));
        ASSERT_EQ(chown(dir.File("tmp").c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(dir.File("tmp").c_str(), c.mode), 0);
        ScopedEnv tmpdir("TMPDIR", dir.File("tmp"));
        // Declared after dir and tmpdir, so it is destroyed first and removes its folder while the
        // parent still exists.
        RunFolder folder;
        std::string error;
        ASSERT_TRUE(folder.Create(error)) << c.what << ": " << error;
        // The closing slash is cut off because parent_path of "a/b/" is "a/b", not "a".
        std::string path = folder.Path().substr(0, folder.Path().size() - 1);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), c.used ? dir.File("tmp") : "/tmp")
            << c.what << ": " << path;
    }
}

TEST(RunFolder, RemovesTheFolderItMadeNotOnePutInItsPlace) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.Path());
    dir.Write("other/keep.txt", "kept");
    RunFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    const std::string path = folder.Path().substr(0, folder.Path().size() - 1);
    std::ofstream(path + "/Aggiornamenti.html") << "<html/>";
    // Another folder, with its files, is put where the run's was.
    std::filesystem::rename(path, dir.File("moved"));
    std::filesystem::rename(dir.File("other"), path);

    // The path now leads to the other folder, so Remove has to recognise the one it made by more
    // than its name. It empties that one where it was moved and leaves the newcomer's files alone.
    folder.Remove();
    EXPECT_TRUE(std::filesystem::exists(path + "/keep.txt")) << "what was put in its place stays";
    EXPECT_FALSE(std::filesystem::exists(dir.File("moved/Aggiornamenti.html")))
        << "the folder made is emptied";
}
