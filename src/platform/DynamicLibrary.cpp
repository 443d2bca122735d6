#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, std::string& error) {
    if (path.find('/') == std::string::npos) {
        error = "percorso senza cartella: \"" + path + "\"";
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "caricamento non riuscito";
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(m_handle);
}

void* DynamicLibrary::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

} // namespace platform
