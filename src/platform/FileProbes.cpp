/*
 * Answers whether a local file can be replaced, written or is in use, and reads the version kept
 * in an ELF file. The access questions look at the entry with lstat and open just a regular file,
 * through a write-only probe that leaves its content alone. A write lease then tells whether
 * others have it open; where none can be had, a walk over the files held by processes decides. The
 * version reader stands apart and searches the section headers for one note.
 */
#include "platform/FileProbes.h"

#include "platform/ProcessFiles.h"
#include "platform/VersionNote.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Files are matched by device and inode, so another hard link to the same file counts. The visitor
// returns false at the first match to end the walk, since the next file would overwrite `found`.
bool OpenByAnotherProcess(const struct stat& target) {
    bool found = false;
    ProcessScan scan = VisitHeldFiles([&](const HeldFile& held) {
        found = held.device == target.st_dev && held.inode == target.st_ino;
        return !found;
    });
    return found || scan != ProcessScan::Complete; // cannot tell: do not claim exclusive access
}

template <typename Header, typename Section> std::string ReadVersionNote(const std::string& bytes) {
    if (bytes.size() < sizeof(Header))
        return {};
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Indexing below steps by sizeof(Section), so a table with another entry size is refused. The
    // index check also turns away a header count of 0, since no index is below it.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Section) || header.e_shstrndx >= header.e_shnum)
        return {};
    auto sectionAt = [&](size_t index, Section& out) {
        size_t at = header.e_shoff + index * sizeof(Section);
        if (at + sizeof(Section) > bytes.size())
            return false;
        std::memcpy(&out, bytes.data() + at, sizeof out);
        return true;
    };
    Section names;
    if (!sectionAt(header.e_shstrndx, names) || names.sh_offset + names.sh_size > bytes.size())
        return {};
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Section section;
        if (!sectionAt(i, section) || section.sh_name >= names.sh_size)
            continue;
        const char* name = bytes.data() + names.sh_offset + section.sh_name;
        size_t room = names.sh_size - section.sh_name;
        // The terminator must lie inside the name table before strcmp may run: a name cut off by
        // the table's end gives strnlen == room and its section is passed over.
        if (strnlen(name, room) == room || std::strcmp(name, kVersionNoteSection) != 0)
            continue;
        VersionNote note;
        if (section.sh_size < sizeof note || section.sh_offset + sizeof note > bytes.size())
            return {};
        std::memcpy(&note, bytes.data() + section.sh_offset, sizeof note);
        if (note.type != kVersionNoteType || note.descriptorSize != sizeof note.numbers ||
            std::memcmp(note.name, kVersionNoteName, sizeof note.name) != 0)
            return {};
        return std::to_string(note.numbers[0]) + "." + std::to_string(note.numbers[1]) + "." +
               std::to_string(note.numbers[2]) + "." + std::to_string(note.numbers[3]);
    }
    return {};
}

} // namespace

int64_t LocalFileSize(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode))
        return 0;
    return static_cast<int64_t>(info.st_size);
}

namespace {

// A link, pipe or device in a file's place is replaced by the new file, never written through:
// it is not opened (opening a device for writing can act on it), and nothing holds it.
enum class Entry { Missing, Folder, Replaceable, RegularFile };

Entry EntryAt(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return Entry::Missing;
    return S_ISREG(info.st_mode)   ? Entry::RegularFile
           : S_ISDIR(info.st_mode) ? Entry::Folder
                                   : Entry::Replaceable;
}

// Without O_CREAT or O_TRUNC the probe neither makes nor empties a file. The entry may have
// changed since lstat: O_NOFOLLOW then fails on a link, and O_NONBLOCK makes a pipe without a
// reader fail instead of waiting for one.
int OpenToProbe(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

} // namespace

bool HasExclusiveAccess(const std::string& path) {
    Entry entry = EntryAt(path);
    if (entry != Entry::RegularFile)
        return entry == Entry::Replaceable;
    int fd = OpenToProbe(path);
    if (fd < 0)
        return false; // missing, no write permission, or a running program (text file busy)
    bool exclusive;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        // Given back at once, since another process's open would have to wait while the lease
        // stands.
        fcntl(fd, F_SETLEASE, F_UNLCK);
        exclusive = true;
    } else if (errno == EAGAIN) {
        exclusive = false;
    } else {
        // An errno other than EAGAIN does not say that someone has the file open, so the process
        // walk decides; a failed fstat gives the cautious answer.
        struct stat info;
        exclusive = fstat(fd, &info) == 0 && !OpenByAnotherProcess(info);
    }
    close(fd);
    return exclusive;
}

bool MayBeWritten(const std::string& path) {
    // Anything but a regular file passes, a missing entry and a folder included.
    if (EntryAt(path) != Entry::RegularFile)
        return true;
    int fd = OpenToProbe(path);
    if (fd < 0)
        return errno == ETXTBSY;
    close(fd);
    return true;
}

bool OpenInAnotherProcess(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && OpenByAnotherProcess(info);
}

bool IsHeldByAnotherProcess(const std::string& path) {
    if (EntryAt(path) != Entry::RegularFile)
        return false;
    int fd = OpenToProbe(path);
    if (fd < 0) {
        if (errno == ETXTBSY)
            return true;
        // With no descriptor to ask, the file is looked up again by name; one that vanished
        // meanwhile counts as not held.
        struct stat info;
        return stat(path.c_str(), &info) == 0 && OpenByAnotherProcess(info);
    }
    bool held;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        held = false;
    } else if (errno == EAGAIN) {
        held = true;
    } else {
        struct stat info;
        held = fstat(fd, &info) != 0 || OpenByAnotherProcess(info);
    }
    close(fd);
    return held;
}

std::string FileVersionText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char*>(ident), EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return {};
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    // A failed tellg gives -1 and stops here, as does a size above 256 << 20 = 268435456 bytes,
    // since the whole file goes into memory.
    if (size <= 0 || size > (std::streamoff(256) << 20))
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), size))
        return {};
    if (ident[EI_CLASS] == ELFCLASS64)
        return ReadVersionNote<Elf64_Ehdr, Elf64_Shdr>(bytes);
    if (ident[EI_CLASS] == ELFCLASS32)
        return ReadVersionNote<Elf32_Ehdr, Elf32_Shdr>(bytes);
    return {};
}

} // namespace platform
