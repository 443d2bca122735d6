#include "platform/RunFolder.h"

#include "platform/FileIo.h"
#include "platform/HostInfo.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Removes the entry `name` of the folder open as `parent`, a folder with all it holds; links
// are removed as links, and a folder is entered only when it is still a folder when opened.
void RemoveEntry(int parent, const std::string& name) {
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno != EISDIR)
        return;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* folder = fdopendir(fd)) {
            std::vector<std::string> entries;
            while (dirent* entry = readdir(folder)) {
                std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..")
                    entries.push_back(entryName);
            }
            for (const std::string& entry : entries)
                RemoveEntry(dirfd(folder), entry);
            closedir(folder);
        } else {
            close(fd);
        }
    }
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

} // namespace

RunFolder::~RunFolder() {
    Remove();
}

bool RunFolder::Create(std::string& error) {
    Remove();
    std::string base = EnvironmentValue("TMPDIR");
    if (base.empty() || base[0] != '/')
        base = "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = (base == "/" ? "" : base) + "/rinnovo-XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name no one can guess or take first.
    if (!mkdtemp(pattern.data())) {
        error = "Impossibile creare la cartella temporanea dell'aggiornamento in \"" + base +
                "\": " + SystemErrorText(errno);
        return false;
    }
    m_path = pattern + "/";
    return true;
}

void RunFolder::Remove() {
    if (m_path.empty())
        return;
    RemoveEntry(AT_FDCWD, m_path.substr(0, m_path.size() - 1));
    m_path.clear();
}

} // namespace platform
