// The sanitizer build's defaults (tools/sanitize) against what this compiler's sanitizer runtime
// gets wrong on this platform: a program that ends normally passes its leak check at exit.
#include "support/EventWaits.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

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
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    int code = ExitCodeOf(pid);
    EXPECT_EQ(dir.Read("out.txt"), "placed\n") << "the block never landed there";
    EXPECT_EQ(code, 0) << dir.Read("err.txt");
    EXPECT_EQ(dir.Read("err.txt"), "");
}
