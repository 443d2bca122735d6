#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(std::unique_ptr<SealedCopy> image, std::string& error) {
    void* handle = dlopen(image->DescriptorPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "caricamento non riuscito";
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, std::move(image)));
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(m_handle);
    // The loader matches a path it was given before by name alone: while the library stays, its
    // descriptor number must not name another file.
    if (void* kept = dlopen(m_image->DescriptorPath().c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(kept);
        m_image->KeepDescriptorOpen();
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

} // namespace platform
