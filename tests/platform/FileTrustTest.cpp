/*
 * Builds folders with chosen owners, modes and links on disk, asks CheckTrustedFolder about them
 * and compares the TrustProblem that comes back. The first test is a table of owners and modes and
 * needs root, because it gives folders away. The second looks at symbolic links, missing paths and
 * plain files, and runs as any user. The last fills a TrustProblem by hand and checks the Italian
 * sentence FolderRefusalText makes of it. A problem carries the kind, the path at fault and
 * whether that path lies above the folder asked about.
 */
#include "platform/FileTrust.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CheckTrustedFolder;
using platform::FolderUse;
using platform::TrustProblem;

namespace {

// Serves as user and as group; chown takes the bare number, so no account with this id has to
// exist.
const uid_t kNobody = 65534;

// A folder made with its mode and owner set as given (chmod after mkdir, so no umask applies).
void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    // Creates missing parents too and leaves an existing folder alone, so a second call on a
    // folder only sets its owner and mode.
    std::filesystem::create_directories(path);
    // A fatal assertion compiles only in a function returning void, and it leaves this helper
    // alone: the calling test goes on.
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

} // namespace

// Each case makes the folder "top/work" under a fresh folder and judges "top/work" (what is
// used) for one use; "top" stands for every folder above it.
TEST(CheckTrustedFolder, OwnerModeAndStickyBitOfTheFolderAndOfEveryFolderAbove) {
    // Root is needed for MakeFolder's default owner 0 as well as for the cases of another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving folders to another user needs root";
    using Kind = TrustProblem::Kind;
    // The top folder takes no group of its own and gets group 0. The case "under 0775" thus shows
    // that write permission for the group counts against a folder above even when the group is
    // root's.
    struct Case {
        const char* what;
        mode_t top;
        uid_t topOwner;
        mode_t work;
        uid_t workOwner;
        gid_t workGroup;
        // The same 01777 folder is refused as WrittenIn and as Named but accepted as Shared; at
        // 0777 Shared is refused as well, so it is the sticky bit that makes the difference.
        FolderUse use;
        Kind expected;
        const char* atFault; // "top", "work" or "" for none
    } cases[] = {
        {"root's, 0755", 0755, 0, 0755, 0, 0, FolderUse::WrittenIn, Kind::None, ""},
        {"root's, 0700", 0755, 0, 0700, 0, 0, FolderUse::WrittenIn, Kind::None, ""},
        {"0777", 0755, 0, 0777, 0, 0, FolderUse::WrittenIn, Kind::WritableByOthers, "work"},
        {"0775 with another group", 0755, 0, 0775, 0, kNobody, FolderUse::WrittenIn, Kind::WritableByOthers,
         "work"},
        {"0757", 0755, 0, 0757, 0, 0, FolderUse::WrittenIn, Kind::WritableByOthers, "work"},
        {"another user's", 0755, 0, 0755, kNobody, 0, FolderUse::WrittenIn, Kind::ForeignOwner, "work"},
        {"sticky and 01777 itself", 0755, 0, 01777, 0, 0, FolderUse::WrittenIn, Kind::WritableByOthers,
         "work"},
        {"named, 01777 itself", 0755, 0, 01777, 0, 0, FolderUse::Named, Kind::WritableByOthers, "work"},
        {"shared, 01777 itself", 0755, 0, 01777, 0, 0, FolderUse::Shared, Kind::None, ""},
        {"shared, 0777 itself", 0755, 0, 0777, 0, 0, FolderUse::Shared, Kind::WritableByOthers, "work"},
        {"under 0777 without sticky bit", 0777, 0, 0755, 0, 0, FolderUse::WrittenIn, Kind::WritableByOthers,
         "top"},
        {"under 01777, as /tmp", 01777, 0, 0755, 0, 0, FolderUse::WrittenIn, Kind::None, ""},
        {"under 0775", 0775, 0, 0755, 0, 0, FolderUse::Named, Kind::WritableByOthers, "top"},
        {"under another user's folder", 0755, kNobody, 0755, 0, 0, FolderUse::WrittenIn, Kind::ForeignOwner,
         "top"},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so that no owner or mode is left over from the case before.
        TempDir dir;
        // This call creates "top" on the way to "work"; the next one finds "top" in place and
        // gives it the mode and owner of the case.
        MakeFolder(dir.File("top/work"), c.work, c.workOwner, c.workGroup);
        MakeFolder(dir.File("top"), c.top, c.topOwner);
        TrustProblem problem = CheckTrustedFolder(dir.File("top/work"), c.use);
        EXPECT_EQ(problem.kind, c.expected) << c.what;
        // An empty text marks a folder that is accepted, and then there is no path or position to
        // compare.
        if (*c.atFault) {
            // The std::string makes this a comparison of characters; two const char pointers would
            // be compared by address.
            EXPECT_EQ(problem.path, dir.File(c.atFault == std::string("top") ? "top" : "top/work")) << c.what;
            EXPECT_EQ(problem.onTheWay, c.atFault == std::string("top")) << c.what;
        }
    }
}

// WrittenIn stops at a link wherever it stands in the path and reports the link itself. Named goes
// through the link and applies the owner and mode rules to the real folder.
TEST(CheckTrustedFolder, ALinkIsRefusedWhereRootWritesAndFollowedToBeJudgedElsewhere) {
    using Kind = TrustProblem::Kind;
    TempDir dir;
    std::filesystem::create_directories(dir.File("real/inside"));
    std::filesystem::create_directories(dir.File("open"));
    // Set with chmod, since create_directories is subject to the umask; the 0777 is what the Named
    // case below must find behind the link.
    chmod(dir.File("open").c_str(), 0777);
    std::filesystem::create_symlink(dir.File("real"), dir.File("toReal"));
    std::filesystem::create_symlink(dir.File("open"), dir.File("toOpen"));

    // The path reported is the link, not "real", so the operator is told what to replace.
    TrustProblem problem = CheckTrustedFolder(dir.File("toReal"), FolderUse::WrittenIn);
    EXPECT_EQ(problem.kind, Kind::Link);
    EXPECT_EQ(problem.path, dir.File("toReal"));
    problem = CheckTrustedFolder(dir.File("toReal/inside"), FolderUse::WrittenIn);
    EXPECT_EQ(problem.kind, Kind::Link) << "a link on the way, too";
    EXPECT_EQ(problem.path, dir.File("toReal"));

    // Shortened as text this path is just "real", which the next check accepts. It has to be
    // walked part by part for the link to be noticed.
    problem = CheckTrustedFolder(dir.File("toReal/../real"), FolderUse::WrittenIn);
    EXPECT_EQ(problem.kind, Kind::Link) << "a link on the way, even when the path comes back";
    EXPECT_EQ(CheckTrustedFolder(dir.File("real") + "/", FolderUse::WrittenIn).kind, Kind::None);

    EXPECT_EQ(CheckTrustedFolder(dir.File("toReal/inside"), FolderUse::Named).kind, Kind::None);
    // The path reported is the target "open", and onTheWay is true although the link is the last
    // part of the path: the folder at fault is not the one that was named.
    problem = CheckTrustedFolder(dir.File("toOpen"), FolderUse::Named);
    EXPECT_EQ(problem.kind, Kind::WritableByOthers) << "the folder the link leads to is judged";
    EXPECT_EQ(problem.path, dir.File("open"));
    EXPECT_TRUE(problem.onTheWay);

    // A path that does not exist and a path that is a plain file are told apart, so each can have
    // its own message.
    EXPECT_EQ(CheckTrustedFolder(dir.File("gone"), FolderUse::WrittenIn).kind, Kind::Missing);
    dir.Write("file", "");
    EXPECT_EQ(CheckTrustedFolder(dir.File("file"), FolderUse::WrittenIn).kind, Kind::NotAFolder);
}

// The caller's phrase comes without an article and in lower case, because the sentence puts "La"
// before it in one form and "della" in the other.
TEST(FolderRefusalText, NamesTheFolderAtFaultAndItsFix) {
    TrustProblem problem;
    problem.path = "/opt/velmar";
    problem.kind = TrustProblem::Kind::WritableByOthers;
    EXPECT_EQ(platform::FolderRefusalText(problem, "cartella del programma \"/opt/velmar\""),
              "La cartella del programma \"/opt/velmar\" può essere modificata da altri utenti e non viene "
              "usata. Togliere il permesso di scrittura a gruppo e altri con: chmod go-w \"/opt/velmar\"");
    // With onTheWay set the sentence opens with problem.path, and the caller's phrase only says
    // which folder lies below it.
    problem.path = "/opt";
    problem.onTheWay = true;
    problem.kind = TrustProblem::Kind::ForeignOwner;
    // The uid appears in the text for ForeignOwner; the Link text further down does not show it,
    // though the field still holds 1000.
    problem.owner = 1000;
    EXPECT_EQ(
        platform::FolderRefusalText(problem, "cartella del programma \"/opt/velmar\""),
        "La cartella \"/opt\", sul percorso della cartella del programma \"/opt/velmar\", appartiene a un "
        "altro utente (uid 1000) e non viene usata: deve appartenere all'amministratore. Correggere con: "
        "chown root \"/opt\"");
    problem.path = "/opt/velmar/SQL";
    // The same problem object is used throughout, so the flag has to be taken back or the sentence
    // would again speak of a folder on the way.
    problem.onTheWay = false;
    problem.kind = TrustProblem::Kind::Link;
    EXPECT_EQ(
        platform::FolderRefusalText(problem, "cartella degli script \"/opt/velmar/SQL\""),
        "La cartella degli script \"/opt/velmar/SQL\" è un collegamento simbolico, che l'aggiornamento non "
        "segue: al suo posto ci vuole una cartella. Correggere con: rm \"/opt/velmar/SQL\" && mkdir -m 755 "
        "\"/opt/velmar/SQL\"");
}
