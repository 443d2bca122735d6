// The sanitizers' defaults, built into every executable of the sanitizer build (the program, the
// tests and the tools the tests start), so that ctest, a test binary run by hand and the program
// a test starts all report the same way without any environment. ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS still add to them.
//
// __tls_get_addr is not intercepted (intercept_tls_get_addr=0). GCC 12's runtime records there
// the thread-local block of each library loaded with dlopen, for the leak check to scan; a block
// that lies 16 bytes into a page it takes for one of glibc 2.19 and older and reads the block's
// bounds from the 16 bytes before it, which are its own allocator's header. The leak check at
// exit then scans from an address that is not mapped and dies ("Tracer caught signal 11"). The
// Firebird client's plugins have such blocks, and where they land changes from run to run on a
// loaded machine, and a thread's first block often lies there. Without the interception what
// such a block alone points to is still no leak (tests/tools/SanitizerDefaultsTest.cpp).
//
// Only leaks that third-party libraries keep until the process ends are suppressed, each by its
// library, so that a leak of ours (whose stack holds our own frames) is still reported:
// - the Firebird client opens iconv converters for a connection's character sets and never closes
//   them; the indirect part of those converters is allocated in glibc's converter cache, whose
//   stacks the fast unwinder cannot follow back into the client;
// - Firebird's character-set plugin (and Qt) load ICU, which keeps its data;
// - the client's SRP authentication keeps libtommath numbers;
// - Qt's VNC platform (the end-to-end tests' screen) keeps its screen buffers.

extern "C" {

const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:"
           "intercept_tls_get_addr=0";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:__gconv_lookup_cache\n"
           "leak:libicuuc.so\n"
           "leak:libtommath.so\n"
           "leak:libqvnc.so\n";
}

} // extern "C"
