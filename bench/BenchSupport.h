#pragma once
// What the benchmarks that measure a child process share: a file of bytes that do not compress,
// and the wall time and peak memory of work run in a child of its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Bytes that do not compress, so an archive is as large as what it holds.
inline void WriteNoise(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> block(8192);
    for (uint64_t written = 0; written < size; written += block.size() * 8) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
    }
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs `work` in a child; its wall time and the child's own peak resident memory.
template <typename Work> Measure InChild(Work work) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = usage.ru_maxrss;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}
