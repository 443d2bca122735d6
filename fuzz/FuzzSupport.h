#pragma once

#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// What the fuzz targets share: a failed property aborts, so that libFuzzer keeps the input that
// broke it; a scratch folder of the process for targets that write files; a session with a log.

// Aborts with the property that did not hold.
[[noreturn]] inline void Fail(const std::string& property) {
    std::fprintf(stderr, "Proprietà violata: %s\n", property.c_str());
    std::abort();
}

inline void Expect(bool holds, const char* property) {
    if (!holds)
        Fail(property);
}

// The property's words are put together only when it fails: they show the input, and the
// targets run many times a second.
template <typename Describe> void Expect(bool holds, Describe describe) {
    if (!holds)
        Fail(describe());
}

// Text as a quoted C string, for the messages of a failed property.
inline std::string Shown(std::string_view text) {
    std::string shown = "\"";
    for (unsigned char c : text) {
        if (c >= ' ' && c < 0x7f && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
    }
    return shown + "\"";
}

// A folder made for this process under $TMPDIR (run-fuzzer gives one in memory), removed when the
// process ends normally.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rinnovo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            Fail("cartella di lavoro creata in " + pattern);
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }

    // Empties the folder, so that every input starts from the same state.
    void Clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            std::filesystem::remove_all(entry.path());
    }

private:
    std::string m_path;
};

// The session a decoder logs through: its program folder holds the log, emptied per input.
struct FuzzSession {
    explicit FuzzSession(const ScratchFolder& folder) : scratch(folder) {
        state.ProgramFolder = folder.Path() + "/";
        clock.now = std::chrono::system_clock::from_time_t(1768032000); // 10 January 2026
    }
    ~FuzzSession() { scratch.Clear(); }
    FuzzSession(const FuzzSession&) = delete;
    FuzzSession& operator=(const FuzzSession&) = delete;

    const ScratchFolder& scratch;
    GlobalState state;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
};
