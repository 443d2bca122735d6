/*
 * Takes a file's bytes into an anonymous memory file, seals it, maps it for reading, and can write
 * the bytes out again under a new name. The order in Read matters: the copy must be complete
 * before the seals go on, since they refuse writes from then on. The object owns the descriptor
 * and the mapping, and WriteNewFile takes its bytes from that mapping, so the source path is not
 * opened again.
 */
#include "platform/SealedCopy.h"

#include "platform/DescriptorWrites.h"
#include "platform/FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Copies the source to its end into the memfd; the number of bytes, -1 with errno set.
ssize_t CopyToEnd(int source, int target) {
    char buffer[64 * 1024];
    size_t total = 0;
    for (;;) {
        ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            return static_cast<ssize_t>(total);
        if (!WriteWhole(target, buffer, static_cast<size_t>(got)))
            return -1;
        total += static_cast<size_t>(got);
    }
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::unique_ptr<SealedCopy> SealedCopy::Read(const std::string& path, std::string& error) {
    const std::string cannotRead = "Impossibile leggere il file \"" + path + "\": ";
    // O_NONBLOCK: a FIFO put in the file's place must not hold the run up; it is refused below.
    int source = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        error = cannotRead + (errno == ELOOP ? "è un collegamento" : SystemErrorText(errno));
        return nullptr;
    }
    struct stat info {};
    // The check is made on the open descriptor, so it holds for the very file read below, whatever
    // the path names by then.
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = cannotRead + "non è un file";
        close(source);
        return nullptr;
    }
    int sealed = memfd_create(BaseName(path).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealed < 0) {
        error = cannotRead + SystemErrorText(errno);
        close(source);
        return nullptr;
    }
    ssize_t size = CopyToEnd(source, sealed);
    // Kept before close, which may set errno itself.
    int copyError = errno;
    close(source);
    if (size < 0) {
        error = cannotRead + SystemErrorText(copyError);
        close(sealed);
        return nullptr;
    }
    // SHRINK and GROW fix the size, WRITE the contents, and SEAL the set of seals itself.
    if (fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = cannotRead + SystemErrorText(errno);
        close(sealed);
        return nullptr;
    }
    const void* mapping = nullptr;
    // mmap refuses a length of 0, so an empty file keeps a null mapping, which Bytes() turns into
    // an empty view and the destructor skips.
    if (size > 0) {
        void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, sealed, 0);
        if (mapped == MAP_FAILED) {
            error = cannotRead + SystemErrorText(errno);
            close(sealed);
            return nullptr;
        }
        mapping = mapped;
    }
    return std::unique_ptr<SealedCopy>(new SealedCopy(sealed, mapping, static_cast<size_t>(size)));
}

SealedCopy::~SealedCopy() {
    if (m_mapping)
        munmap(const_cast<void*>(m_mapping), m_size);
    if (!m_keepOpen)
        close(m_descriptor);
}

std::string_view SealedCopy::Bytes() const {
    return m_mapping ? std::string_view(static_cast<const char*>(m_mapping), m_size) : std::string_view();
}

// The path means this descriptor only inside this process; another process opening it would look
// among its own descriptors.
std::string SealedCopy::DescriptorPath() const {
    return "/proc/self/fd/" + std::to_string(m_descriptor);
}

SealedCopy::WrittenFile SealedCopy::WriteNewFile(const std::string& folder, const std::string& stem,
                                                 mode_t mode, std::string& error) const {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += stem + ".XXXXXX";
    // mkostemp creates the file itself (O_EXCL): a name someone placed first is never used.
    int target = mkostemp(path.data(), O_CLOEXEC);
    if (target < 0) {
        error = "Impossibile creare un file nella cartella \"" + folder + "\": " + SystemErrorText(errno);
        return {};
    }
    std::string_view bytes = Bytes();
    struct stat made {};
    // mkostemp makes the file with mode 0600, and fchmod then sets the wanted mode exactly,
    // untouched by the umask. The chain stops at the first failure, so the errno saved below
    // belongs to that step.
    bool written = fchmod(target, mode) == 0 && WriteWhole(target, bytes.data(), bytes.size()) &&
                   fstat(target, &made) == 0;
    int writeError = errno;
    // close can report a write error that came late; it counts only when nothing failed before, so
    // the first cause is the one reported.
    if (close(target) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        unlink(path.c_str());
        error = "Impossibile scrivere il file \"" + path + "\": " + SystemErrorText(writeError);
        return {};
    }
    return {path, made.st_dev, made.st_ino};
}

} // namespace platform
