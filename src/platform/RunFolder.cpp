#include "platform/RunFolder.h"

#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/HostInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Removes everything the folder open as `fd` holds; links are removed as links, and a folder is
// entered only when it is still a folder when opened.
void RemoveContents(int fd);

// Removes the entry `name` of the folder open as `parent`, a folder with all it holds.
void RemoveEntry(int parent, const std::string& name) {
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno != EISDIR)
        return;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        RemoveContents(fd);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void RemoveContents(int fd) {
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    std::vector<std::string> entries;
    while (dirent* entry = readdir(folder)) {
        std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            entries.push_back(entryName);
    }
    for (const std::string& entry : entries)
        RemoveEntry(dirfd(folder), entry);
    closedir(folder);
}

// The folder for the run folders: $TMPDIR when it is absolute and no other user could change
// it, else /tmp; free of links.
std::string BaseFolder() {
    std::string base = EnvironmentValue("TMPDIR");
    char resolved[PATH_MAX];
    if (base.empty() || base[0] != '/' ||
        (realpath(base.c_str(), resolved) &&
         CheckTrustedFolder(resolved, FolderUse::Shared).kind != TrustProblem::Kind::None))
        base = "/tmp";
    if (realpath(base.c_str(), resolved))
        base = resolved;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

} // namespace

RunFolder::~RunFolder() {
    Remove();
}

bool RunFolder::Create(std::string& error) {
    Remove();
    std::string base = BaseFolder();
    std::string pattern = (base == "/" ? "" : base) + "/rinnovo-XXXXXX";
    auto refuse = [&](int code) {
        error = "Impossibile creare la cartella temporanea dell'aggiornamento in \"" + base +
                "\": " + SystemErrorText(code);
        return false;
    };
    TrustProblem trust = CheckTrustedFolder(base, FolderUse::Shared);
    if (trust.kind != TrustProblem::Kind::None && trust.kind != TrustProblem::Kind::Missing) {
        error = FolderRefusalText(trust, "cartella temporanea \"" + base + "\"");
        return false;
    }
    // mkdtemp makes the folder with mode 0700 under a name no one can guess or take first.
    if (!mkdtemp(pattern.data()))
        return refuse(errno);
    m_name = pattern.substr(pattern.find_last_of('/') + 1);
    m_parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_folder =
        m_parent < 0 ? -1 : openat(m_parent, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (m_folder < 0 || fstat(m_folder, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077)) {
        int code = m_folder < 0 ? errno : EPERM;
        if (m_parent >= 0)
            unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
        else
            rmdir(pattern.c_str());
        Remove();
        return refuse(code);
    }
    m_path = pattern + "/";
    return true;
}

void RunFolder::Remove() {
    if (m_folder >= 0) {
        struct stat held, named;
        bool same = fstat(m_folder, &held) == 0 &&
                    fstatat(m_parent, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        RemoveContents(m_folder);
        // The name is the folder's only while it still leads to the folder held.
        if (same)
            unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
    }
    if (m_parent >= 0)
        close(m_parent);
    m_folder = m_parent = -1;
    m_name.clear();
    m_path.clear();
}

} // namespace platform
