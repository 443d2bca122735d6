// An update library that the loader never unloads: the static variable of an inline function with
// default visibility is a C++ unique symbol, and glibc keeps a library that has one until the
// process ends. Its entry fails with a reason of its own, so a test can tell its code from
// another library's.
#include "rinnovo/UpdateDB.h"

#include <cstdio>

__attribute__((visibility("default"))) inline int& Calls() {
    static int calls = 0;
    return calls;
}

int UpdateDB(void*, void*, void*, int, char* message, int messageCapacity) {
    ++Calls();
    std::snprintf(message, static_cast<size_t>(messageCapacity) + 1, "libreria che resta caricata");
    return 0;
}
