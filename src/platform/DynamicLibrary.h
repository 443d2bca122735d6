#pragma once

#include <memory>
#include <string>

namespace platform {

// A shared object loaded into the process, released when the object goes. Loading a file the
// process already holds reuses it: the system counts the loads and unloads it at the last release.
class DynamicLibrary {
public:
    // Loads the file at `path`, resolving every symbol at once so that a library missing one of
    // its own dependencies is refused here rather than failing in the middle of a call. The path
    // must name a folder (no search of the system's library folders is made for it). Returns null,
    // with the loader's reason in `error`, when the file cannot be loaded.
    static std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::string& error);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, null when the library has none of that name.
    void* Symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : m_handle(handle) {}

    void* m_handle;
};

} // namespace platform
