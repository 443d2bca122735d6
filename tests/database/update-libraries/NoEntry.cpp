// A shared object without the entry UpdateDB. Loading it leaves a mark in the environment of the
// process, so a test can tell whether it was ever loaded.
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoaded() {
    setenv("RINNOVO_TEST_LIBRARY_LOADED", "1", 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int UpdateDatabase() {
    return 1;
}
