/*
 * Lays out folders, links and a file under a temporary folder and checks what FolderTrustProblem
 * says of each. An empty answer means trusted; otherwise the Italian text must contain the
 * expected fragment, which for folders open to others names the folder at fault.
 */
#include "platform/FolderTrust.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Root writes its own file only where nobody else could swap the folder or the file: every folder
// up to "/" root's (or the running user's), none writable by others save a sticky one above.
TEST(FolderTrust, OnlyAFolderNobodyElseCanChangeIsTrusted) {
    TempDir dir;
    fs::create_directories(dir.File("open/own"));
    fs::create_directories(dir.File("sticky/own"));
    fs::create_directories(dir.File("lib"));
    // The temporary folder lies above all the others and is judged with them, so its mode is fixed
    // here.
    fs::permissions(dir.Path(), fs::perms(0755));
    fs::permissions(dir.File("open"), fs::perms(0777));
    fs::permissions(dir.File("sticky"), fs::perms(01777));
    // Set to 0755 whatever the umask, so that "open/own" can fail only because of "open" above it.
    for (const char* folder : {"open/own", "sticky/own", "lib"})
        fs::permissions(dir.File(folder), fs::perms(0755));
    fs::create_directory_symlink(dir.File("lib"), dir.File("link"));
    dir.Write("file", "not a folder");

    EXPECT_EQ(platform::FolderTrustProblem(dir.File("lib")), "");
    EXPECT_EQ(platform::FolderTrustProblem(dir.File("lib") + "/"), "");
    EXPECT_EQ(platform::FolderTrustProblem(dir.File("sticky/own")), "") << "a sticky folder above passes";
    // For "open/own" the expected text names "open", the parent that others can write to.
    struct Case {
        std::string folder;
        std::string expected;
    } cases[] = {
        {dir.File("open"), "Altri utenti possono scrivere nella cartella \"" + dir.File("open") + "\""},
        {dir.File("open/own"), "Altri utenti possono scrivere nella cartella \"" + dir.File("open") + "\""},
        {dir.File("sticky"), "Altri utenti possono scrivere nella cartella \"" + dir.File("sticky") + "\""},
        {dir.File("link"), "passa per un collegamento simbolico"},
        {dir.File("link/../lib"), "passa per un collegamento simbolico"},
        {dir.File("file"), "non è una cartella"},
        {dir.File("missing"), "non accessibile"},
    };
    for (const Case& c : cases)
        EXPECT_NE(platform::FolderTrustProblem(c.folder).find(c.expected), std::string::npos)
            << c.folder << ": " << platform::FolderTrustProblem(c.folder);

    // Comes last because giving "lib" away would spoil the checks above that expect it to be
    // trusted.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.File("lib").c_str(), 65534, 65534), 0);
        EXPECT_NE(
            platform::FolderTrustProblem(dir.File("lib")).find("appartiene a un altro utente (uid 65534)"),
            std::string::npos);
    }
}
