#pragma once
// What the benchmarks that measure a child process share: a file of bytes that do not compress,
// the comparison of two files' bytes, the median of rounds, and the wall time and peak memory of
// work run in a child of its own.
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

// True when both files can be read and hold the same bytes.
inline bool SameBytes(const std::string& one, const std::string& other) {
    std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
    if (!a || !b)
        return false;
    std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
    for (;;) {
        a.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        b.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (a.gcount() != b.gcount() ||
            !std::equal(bufferA.begin(), bufferA.begin() + a.gcount(), bufferB.begin()))
            return false;
        // A short read is the end of both, or a failure of one.
        if (a.gcount() < static_cast<std::streamsize>(bufferA.size()))
            return a.eof() && b.eof();
    }
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The statement of a level's script as the database benches write them: odd levels add a column,
// even ones fill the column the level before added; schema changes and data changes, as real
// update scripts mix them.
inline std::string LevelStatement(int level) {
    if (level % 2 == 1)
        return "ALTER TABLE ADIT_ANAGRAFE_DITTA ADD CAMPO_" + std::to_string(level) + " INTEGER";
    return "UPDATE ADIT_ANAGRAFE_DITTA SET CAMPO_" + std::to_string(level - 1) + " = " +
           std::to_string(level);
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
