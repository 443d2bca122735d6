#pragma once

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// A thread that keeps changing a file from one content to the next for as long as the object
// lives: each content put in place whole by a rename (files swapped under one name), or written
// over the file's own bytes (as by whoever holds it open for writing). The first content is in
// place when the constructor returns, and the last one put in place stays.
class FileSwapper {
public:
    enum class How { Rename, InPlace };

    FileSwapper(std::string path, std::vector<std::string> contents, How how)
        : m_path(std::move(path)), m_contents(std::move(contents)), m_how(how) {
        for (size_t i = 0; i < m_contents.size(); ++i)
            std::ofstream(Master(i), std::ios::binary) << m_contents[i];
        PutInPlace(0);
        m_thread = std::thread([this] {
            for (size_t i = 1; !m_stop; ++i) {
                PutInPlace(i % m_contents.size());
                ++m_swaps;
            }
        });
    }
    ~FileSwapper() {
        m_stop = true;
        m_thread.join();
        for (size_t i = 0; i < m_contents.size(); ++i)
            std::remove(Master(i).c_str());
    }
    FileSwapper(const FileSwapper&) = delete;
    FileSwapper& operator=(const FileSwapper&) = delete;

    // How many times the content changed so far.
    size_t Swaps() const { return m_swaps; }

private:
    std::string Master(size_t i) const { return m_path + ".swap" + std::to_string(i); }

    // Failures are part of the game: a running program refuses to be written (text file busy).
    void PutInPlace(size_t i) {
        if (m_how == How::Rename) {
            const std::string next = m_path + ".next";
            unlink(next.c_str());
            if (link(Master(i).c_str(), next.c_str()) == 0)
                rename(next.c_str(), m_path.c_str());
            return;
        }
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (fd < 0)
            return;
        (void)!write(fd, m_contents[i].data(), m_contents[i].size());
        close(fd);
    }

    std::string m_path;
    std::vector<std::string> m_contents;
    How m_how;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_swaps{0};
    std::thread m_thread;
};
