#pragma once

#include "platform/SealedCopy.h"

#include <memory>
#include <string>

namespace platform {

// A shared object loaded into the process from sealed bytes, released when the object goes. The
// loader reads the bytes that were checked, never the file they came from again.
class DynamicLibrary {
public:
    // Loads the sealed bytes, resolving every symbol at once so that a library missing one of its
    // own dependencies is refused here rather than failing in the middle of a call. Returns null,
    // with the loader's reason in `error`, when they cannot be loaded.
    static std::unique_ptr<DynamicLibrary> Load(std::unique_ptr<SealedCopy> image, std::string& error);

    // A library the loader keeps after the release (one with C++ unique symbols is never
    // unloaded) keeps its descriptor too, so no later library is taken for it by its path.
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, null when the library has none of that name.
    void* Symbol(const char* name) const;

private:
    DynamicLibrary(void* handle, std::unique_ptr<SealedCopy> image)
        : m_handle(handle), m_image(std::move(image)) {}

    void* m_handle;
    std::unique_ptr<SealedCopy> m_image;
};

} // namespace platform
