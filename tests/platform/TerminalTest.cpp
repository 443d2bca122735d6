/*
 * Checks terminal detection against a pseudo-terminal, a pipe, a plain file and a null stream, so
 * the test does not depend on where the suite itself runs.
 */
#include "platform/Terminal.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

TEST(IsTerminal, OnlyATerminalIsOne) {
    int controller = -1, terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    // The stream takes over the descriptor, so fclose closes it and just the controller needs its
    // own close.
    std::FILE* onTerminal = fdopen(terminal, "w");
    ASSERT_NE(onTerminal, nullptr);
    EXPECT_TRUE(platform::IsTerminal(onTerminal));
    std::fclose(onTerminal);
    close(controller);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* onPipe = fdopen(ends[1], "w");
    EXPECT_FALSE(platform::IsTerminal(onPipe));
    std::fclose(onPipe);
    close(ends[0]);

    TempDir dir;
    std::FILE* onFile = std::fopen(dir.File("log").c_str(), "w");
    EXPECT_FALSE(platform::IsTerminal(onFile));
    std::fclose(onFile);
    EXPECT_FALSE(platform::IsTerminal(nullptr));
}
