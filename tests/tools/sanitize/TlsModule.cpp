// A library whose thread-local block is 48 bytes: loaded with dlopen, each thread gets the block
// from malloc on its first access, through __tls_get_addr.
alignas(16) thread_local char tlsBlock[48];

extern "C" char* TlsBlock() {
    return tlsBlock;
}
