#include "programs/SuiteLock.h"

#include "common/RinnovoError.h"
#include "platform/DescriptorWrites.h"
#include "platform/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLockName[] = "NolvoUpdate.lock";
// Longer than any token: what reads past it is not a lock this updater made.
constexpr size_t kMostTokenBytes = 128;

void WriteLock(const GlobalState& state, UpdateLog& log, const std::string& content) {
    if (state.DebugMode)
        log.LogMessage("DEBUG: BLOCCO esecuzione Velmar");
    std::string error;
    if (!platform::WriteFileAtomically(SuiteLockFile(state), content, 0644, error))
        throw RinnovoError("Impossibile creare il file \"" + SuiteLockFile(state) + "\": " + error);
    if (state.DebugMode)
        log.LogMessage("DEBUG: Esecuzione Velmar bloccata");
}

// The mark of the regular file at `path`, a link never followed; false when none can be read.
bool ReadMark(const std::string& path, SuiteLockMark& mark) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    char bytes[kMostTokenBytes + 1];
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = read(fd, bytes, sizeof bytes);
    close(fd);
    if (got < 0 || static_cast<size_t>(got) > kMostTokenBytes)
        return false;
    mark = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            std::string(bytes, static_cast<size_t>(got))};
    return true;
}

} // namespace

std::string SuiteLockFile(const GlobalState& state) {
    return state.ProgramFolder + kLockName;
}

void LockSuite(const GlobalState& state, UpdateLog& log) {
    WriteLock(state, log, "");
}

SuiteLockMark LockSuiteMarked(const GlobalState& state, UpdateLog& log) {
    const std::string token = platform::RandomName("rinnovo-", 32);
    WriteLock(state, log, token);
    SuiteLockMark mark;
    // A lock that cannot be told from another could later be removed in another run's stead.
    if (!ReadMark(SuiteLockFile(state), mark) || mark.token != token)
        throw RinnovoError("Impossibile verificare il file \"" + SuiteLockFile(state) + "\" appena creato");
    return mark;
}

MarkedLock FindMarkedLock(const std::string& programFolder, const SuiteLockMark& mark) {
    const std::string path = programFolder + kLockName;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return MarkedLock::Gone;
    SuiteLockMark found;
    if (mark.token.empty() || !ReadMark(path, found))
        return MarkedLock::Replaced;
    return found.device == mark.device && found.inode == mark.inode && found.token == mark.token
               ? MarkedLock::Standing
               : MarkedLock::Replaced;
}

bool UnlockSuite(const GlobalState& state, UpdateLog& log, std::string& error) {
    if (state.DebugMode)
        log.LogMessage("DEBUG: SBLOCCO esecuzione Velmar");
    // unlink removes a link at the name itself, never what it leads to.
    if (unlink(SuiteLockFile(state).c_str()) != 0 && errno != ENOENT) {
        error = "Il blocco di Velmar \"" + SuiteLockFile(state) + "\" non è stato rimosso (" +
                platform::SystemErrorText(errno) + "): rimuoverlo a mano prima di avviare Velmar.";
        return false;
    }
    if (state.DebugMode)
        log.LogMessage("DEBUG: Esecuzione Velmar sbloccata");
    return true;
}
