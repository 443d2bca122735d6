#include "platform/FileProbes.h"

#include "platform/VersionNote.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool MapsMention(const std::string& mapsFile, const struct stat& target) {
    std::ifstream maps(mapsFile);
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset dev inode path
        std::istringstream fields(line);
        std::string address, perms, offset, device;
        unsigned long inode = 0;
        fields >> address >> perms >> offset >> device >> inode;
        if (inode != target.st_ino)
            continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2 &&
            makedev(major, minor) == target.st_dev)
            return true;
    }
    return false;
}

bool OpenByAnotherProcess(const struct stat& target) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return true; // cannot tell: do not claim exclusive access
    std::string self = std::to_string(getpid());
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name)
            continue;
        std::string base = std::string("/proc/") + entry->d_name;
        if (DIR* fds = opendir((base + "/fd").c_str())) {
            while (dirent* fd = readdir(fds)) {
                struct stat info;
                if (fd->d_name[0] != '.' && stat((base + "/fd/" + fd->d_name).c_str(), &info) == 0 &&
                    SameFile(info, target)) {
                    found = true;
                    break;
                }
            }
            closedir(fds);
        }
        if (found || MapsMention(base + "/maps", target)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

template <typename Header, typename Section> std::string ReadVersionNote(const std::string& bytes) {
    if (bytes.size() < sizeof(Header))
        return {};
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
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

int32_t LocalFileSize(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode))
        return 0;
    return info.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.st_size);
}

bool HasExclusiveAccess(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false; // missing, no write permission, or a running program (text file busy)
    bool exclusive;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        exclusive = true;
    } else if (errno == EAGAIN) {
        exclusive = false;
    } else {
        struct stat info;
        exclusive = fstat(fd, &info) == 0 && !OpenByAnotherProcess(info);
    }
    close(fd);
    return exclusive;
}

bool IsHeldByAnotherProcess(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ETXTBSY)
            return true;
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
