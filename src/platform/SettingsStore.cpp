#include "platform/SettingsStore.h"

#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/HostInfo.h"
#include "platform/RegFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char* RootName(SettingsRoot root) {
    return root == SettingsRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Holds flock on "<store>.lock" for the lifetime of the object, and removes the file before it
// lets go, so that no run leaves one behind. A writer that got the lock on a file another writer
// removed meanwhile takes it again on the file now there: each such turn means another write
// went through, so the wait ends however many writers are ahead. A link at the lock's name is
// removed, never followed: root must not create or open a file elsewhere through it; anything
// else that is not a plain file there is refused.
class StoreLock {
public:
    explicit StoreLock(const std::string& storeFile) : m_path(storeFile + ".lock") {
        for (int links = 0; links < 100 && m_fd < 0;) {
            int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == ELOOP && unlink(m_path.c_str()) == 0) {
                    ++links;
                    continue;
                }
                return;
            }
            struct stat held, named;
            if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
                close(fd);
                return;
            }
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            if (lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_fd = fd;
                return;
            }
            close(fd);
        }
    }
    ~StoreLock() {
        if (m_fd < 0)
            return;
        unlink(m_path.c_str());
        close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    std::string m_path;
    int m_fd = -1;
};

bool LoadStore(const std::string& file, RegFile& store, std::string& error) {
    std::string bytes, problem;
    switch (ReadWholeFile(file, bytes, problem)) {
    case ReadResult::Missing:
        store.keys.clear();
        return true;
    case ReadResult::Failed:
        error = "Impossibile leggere le impostazioni \"" + file + "\": " + problem;
        return false;
    case ReadResult::Ok:
        break;
    }
    if (!RegFile::Parse(bytes, store, problem)) {
        error = "Il file delle impostazioni \"" + file + "\" non è valido (" + problem + ")";
        return false;
    }
    return true;
}

bool SameValue(const SettingsValue& a, const SettingsValue& b) {
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case SettingsValue::Kind::Text:
        return a.text == b.text;
    case SettingsValue::Kind::Dword:
        return a.dword == b.dword;
    case SettingsValue::Kind::Other:
        return a.rawData == b.rawData;
    }
    return false;
}

// True when both hold the same keys with the same values, in the same order.
bool SameStore(const RegFile& a, const RegFile& b) {
    if (a.keys.size() != b.keys.size())
        return false;
    for (size_t k = 0; k < a.keys.size(); ++k) {
        const RegFileKey& left = a.keys[k];
        const RegFileKey& right = b.keys[k];
        if (left.path != right.path || left.values.size() != right.values.size())
            return false;
        for (size_t v = 0; v < left.values.size(); ++v)
            if (left.values[v].name != right.values[v].name ||
                !SameValue(left.values[v].value, right.values[v].value))
                return false;
    }
    return true;
}

} // namespace

SettingsStore::SettingsStore(std::string currentUserFile, std::string localMachineFile)
    : m_currentUserFile(std::move(currentUserFile)), m_localMachineFile(std::move(localMachineFile)) {}

SettingsStore SettingsStore::FromEnvironment() {
    std::string movedTo = EnvironmentValue("NOLVO_REGISTRY_DIR");
    if (!movedTo.empty())
        return SettingsStore(movedTo + "/user.reg", movedTo + "/system.reg");
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty())
        config = EnvironmentValue("HOME") + "/.config";
    return SettingsStore(config + "/nolvo/user.reg", "/etc/nolvo/system.reg");
}

const std::string& SettingsStore::FileOf(SettingsRoot root) const {
    return root == SettingsRoot::CurrentUser ? m_currentUserFile : m_localMachineFile;
}

bool SettingsStore::Read(SettingsRoot root, const std::string& key, const std::string& name,
                         std::optional<SettingsValue>& value, std::string& error) const {
    value.reset();
    // A reader needs no lock: a write replaces the store in one rename, so the reader sees the
    // old store or the new one, whole.
    const std::string& file = FileOf(root);
    RegFile store;
    if (!LoadStore(file, store, error))
        return false;
    if (const RegFileKey* found = store.FindKey(std::string(RootName(root)) + "\\" + key)) {
        for (const RegFileValue& entry : found->values)
            if (SameRegName(entry.name, name)) {
                value = entry.value;
                break;
            }
    }
    return true;
}

bool SettingsStore::Write(SettingsRoot root, const std::string& key, const std::string& name,
                          const SettingsValue& value, std::string& error) const {
    const std::string& file = FileOf(root);
    std::string problem;
    std::string folder = FolderOf(file);
    if (!CreateFolders(folder, 0755, problem)) {
        error = "Impossibile creare la cartella delle impostazioni: " + problem;
        return false;
    }
    // Root writes the store and its lock there: not in a folder another user could change (a
    // user's HOME passed on by sudo -E).
    TrustProblem trust = CheckTrustedFolder(folder.empty() ? "." : folder, FolderUse::Named);
    if (trust.kind != TrustProblem::Kind::None) {
        error = "Le impostazioni \"" + file + "\" non vengono scritte. " +
                FolderRefusalText(trust, "cartella delle impostazioni \"" + folder + "\"");
        return false;
    }
    StoreLock lock(file);
    if (!lock.Held()) {
        error = "Impossibile bloccare le impostazioni \"" + file + "\" per la scrittura";
        return false;
    }
    RegFile store;
    if (!LoadStore(file, store, error))
        return false;
    std::string path = std::string(RootName(root)) + "\\" + key;
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    RegFileKey* target = store.FindKey(path);
    if (!target) {
        store.keys.push_back({path, {}});
        target = &store.keys.back();
    }
    bool replaced = false;
    for (RegFileValue& entry : target->values)
        if (SameRegName(entry.name, name)) {
            entry.value = value;
            replaced = true;
            break;
        }
    if (!replaced)
        target->values.push_back({name, value});
    // The file must give back what is written: a line break or a NUL in a name or text has no
    // form in it, and would cut the store apart on the next read.
    std::string bytes = store.Serialize();
    RegFile readBack;
    if (!RegFile::Parse(bytes, readBack, problem) || !SameStore(store, readBack)) {
        error = "Il valore \"" + name + "\" non può essere scritto nelle impostazioni \"" + file +
                "\": contiene caratteri che il file non può conservare (a capo o NUL)";
        return false;
    }
    if (!WriteFileAtomically(file, bytes, 0644, problem)) {
        error = "Impossibile scrivere le impostazioni \"" + file + "\": " + problem;
        return false;
    }
    return true;
}

} // namespace platform
