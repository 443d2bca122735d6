// The sanitizer build's defaults (tools/sanitize) against what this compiler's sanitizer runtime
// gets wrong on this platform: a program that ends normally passes its leak check at exit.
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The leak check once followed the thread-local blocks of libraries loaded with dlopen (the
// Firebird client's plugins) and died at exit, "Tracer caught signal 11", when one of them lay
// 16 bytes into a page: seen under load, where the blocks' places change from run to run.
TEST(SanitizerDefaults, TheLeakCheckAtExitSurvivesAThreadBlockSixteenBytesIntoAPage) {
    TempDir dir;
    std::vector<std::string> args = {DYNAMIC_TLS_AT_EXIT};
    for (int i = 0; i < 16; ++i) {
        args.push_back(dir.File("module" + std::to_string(i) + ".so"));
        std::filesystem::copy_file(TLS_MODULE, args.back());
    }
    ProgramOutcome outcome = RunProgram(dir, args);
    EXPECT_EQ(outcome.out, "placed\n") << "the block never landed there";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
}
