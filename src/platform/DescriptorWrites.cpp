/*
 * Loops over system calls that may do less than asked: writing a buffer out, and gathering random
 * bytes that become a name's letters.
 */
#include "platform/DescriptorWrites.h"

#include <cerrno>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool WriteWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write, say 3 of 10 bytes, the next round starts at the fourth with 7 left.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::string RandomName(const std::string& prefix, size_t letters) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<unsigned char> random(letters);
    size_t got = 0;
    while (got < random.size()) {
        ssize_t n = getrandom(random.data() + got, random.size() - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
    std::string name = prefix;
    // The -1 leaves out the alphabet's closing NUL, so 62 characters remain: byte 200 gives index
    // 14, 'o'.
    for (unsigned char byte : random)
        name += alphabet[byte % (sizeof alphabet - 1)];
    return name;
}

} // namespace platform
