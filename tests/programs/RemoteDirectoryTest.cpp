/*
 * Checks that reading the program candidates in debug mode reports the decoded listing once and
 * leaves VELMAR.EXE in it.
 */
#include "programs/RemoteDirectory.h"
#include "programs/SessionFixture.h"

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Continues after the whole match, so overlaps do not count: "aa" occurs once in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

using RemoteDirectoryTest = SessionFixture;

TEST_F(RemoteDirectoryTest, DecodingTheProgramFolderReportsItsListingOnce) {
    state.DebugMode = true;
    ReadProgramCandidates();
    EXPECT_EQ(Occurrences(LogText(), "DEBUG:  DecodeRemoteDirectory OK\n"), 1u) << LogText();
    EXPECT_NE(wizardState.RemoteProgramFiles.IndexOfName("VELMAR.EXE"), -1);
}
