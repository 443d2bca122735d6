// Ends normally with a thread-local block of a library loaded by dlopen 16 bytes into a page of
// the main thread's heap. GCC 12's LeakSanitizer, when it follows such blocks through
// __tls_get_addr, takes that place for a block of glibc 2.19 and older and reads its bounds from
// the 16 bytes before it, which are the allocator's own header: the leak check at exit then scans
// from an address that is not mapped and dies. Where the block lands depends on how many blocks
// of its size the thread took before, which a loaded machine changes from run to run; here it is
// made to land there.
//
// Each argument is a copy of the library, a block of its own; they are tried in turn. Prints
// "placed" and ends with 0 once a block landed there, 2 when none did, 1 when a copy will not load.
// The block that landed there holds the only pointer to an allocation, which is no leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// The block's size, which with the allocator's 16-byte header fills one slot of 64 bytes.
constexpr size_t kBlockSize = 48;
constexpr intptr_t kSlotSize = 64;
constexpr uintptr_t kHeaderSize = 16;
constexpr uintptr_t kPageSize = 4096;

// Where the leak check finds them: they are no leak.
void* probes[16384];
size_t probeCount = 0;

uintptr_t PageOffset(uintptr_t address) {
    return address % kPageSize;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        auto block = library ? reinterpret_cast<char* (*)()>(dlsym(library, "TlsBlock")) : nullptr;
        if (!block) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        // The slots of one size are handed out one next to the other, upwards or downwards
        // depending on how the allocator filled its cache: stop once the slot after the last
        // one is the place, and the block's own allocation takes it.
        uintptr_t previous = 0;
        while (probeCount < sizeof probes / sizeof *probes) {
            void* probe = std::malloc(kBlockSize);
            probes[probeCount++] = probe;
            uintptr_t address = reinterpret_cast<uintptr_t>(probe);
            intptr_t step = static_cast<intptr_t>(address - previous);
            previous = address;
            if ((step == kSlotSize || step == -kSlotSize) && PageOffset(address + step) == kHeaderSize)
                break;
        }
        char* placed = block();
        if (PageOffset(reinterpret_cast<uintptr_t>(placed)) == kHeaderSize) {
            // Held there alone: the leak check must still see it.
            void* held = std::malloc(100);
            std::memcpy(placed, &held, sizeof held);
            std::puts("placed");
            return 0;
        }
    }
    return 2;
}
