// A marked suite lock is told from whatever stands in its place later: another run's lock made
// at the same name, a link to a copy of it, the same file with other content, or nothing.
#include "ProgramsFixture.h"

#include "programs/SuiteLock.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct SuiteLockTest : ProgramsFixture {};

TEST_F(SuiteLockTest, AMarkedLockIsFoundOnlyWhileThatVeryFileStands) {
    const std::string lockFile = SuiteLockFile(state);
    struct Case {
        const char* what;
        std::function<void(SuiteLockMark&)> after; // what happens after the marked lock is made
        MarkedLock found;
    } cases[] = {
        {"nothing", [](SuiteLockMark&) {}, MarkedLock::Standing},
        {"removed", [&](SuiteLockMark&) { fs::remove(lockFile); }, MarkedLock::Gone},
        {"another run's lock", [&](SuiteLockMark&) { LockSuite(state, log); }, MarkedLock::Replaced},
        {"another marked lock", [&](SuiteLockMark&) { LockSuiteMarked(state, log); }, MarkedLock::Replaced},
        {"a link to a copy of it",
         [&](SuiteLockMark&) {
             fs::copy_file(lockFile, dir.File("copy"));
             fs::remove(lockFile);
             fs::create_symlink(dir.File("copy"), lockFile);
         },
         MarkedLock::Replaced},
        {"the same file written over",
         [&](SuiteLockMark&) { std::ofstream(lockFile, std::ios::trunc) << "altro"; }, MarkedLock::Replaced},
        {"a mark without a token (an older updater's note)", [](SuiteLockMark& mark) { mark.token.clear(); },
         MarkedLock::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lockFile);
        fs::remove(dir.File("copy"));
        SuiteLockMark mark = LockSuiteMarked(state, log);
        EXPECT_FALSE(mark.token.empty());
        c.after(mark);
        EXPECT_EQ(FindMarkedLock(state.ProgramFolder, mark), c.found);
    }
}

} // namespace
