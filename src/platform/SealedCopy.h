#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// The bytes of a file read once into memory sealed against every change: a memfd whose size and
// contents nobody, root included, can alter any more. What is checked through Bytes() is then
// exactly what is used afterwards, however the file itself changes meanwhile: the dynamic loader
// loads the sealed bytes through DescriptorPath(), and a program is run from a private file
// written from them.
namespace platform {

class SealedCopy {
public:
    // Reads the regular file at `path` to its end, never through a link. Null, with an Italian
    // `error`, when it is missing, is a link or no regular file, or cannot be read.
    static std::unique_ptr<SealedCopy> Read(const std::string& path, std::string& error);

    ~SealedCopy();
    SealedCopy(const SealedCopy&) = delete;
    SealedCopy& operator=(const SealedCopy&) = delete;

    // The sealed bytes themselves, through a read-only mapping of them.
    std::string_view Bytes() const;
    // "/proc/self/fd/<n>": opens the sealed bytes while the object lives.
    std::string DescriptorPath() const;

    // A file written from the bytes: its path and its identity as it was made (st_dev, st_ino),
    // by which whoever uses it later can tell it from a file put under its name meanwhile.
    struct WrittenFile {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Writes the bytes into a new file of `folder` named `stem` and six random characters, with
    // `mode`; nothing in the folder is replaced and no link is followed. The path is empty, with
    // an Italian `error`, when the file cannot be written.
    WrittenFile WriteNewFile(const std::string& folder, const std::string& stem, mode_t mode,
                             std::string& error) const;

    // Leaves the descriptor open when the object goes, for the rest of the process: a library
    // that the loader keeps after its last release is known to the loader by DescriptorPath(),
    // and a later file under the same descriptor number would be taken for it.
    void KeepDescriptorOpen() { m_keepOpen = true; }

private:
    SealedCopy(int descriptor, const void* mapping, size_t size)
        : m_descriptor(descriptor), m_mapping(mapping), m_size(size) {}

    int m_descriptor;
    const void* m_mapping;
    size_t m_size;
    bool m_keepOpen = false;
};

} // namespace platform
