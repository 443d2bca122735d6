// Another updater attached to a database, in a process of its own, through a loopback server.
#include "database/OtherUpdater.h"

#include "DatabaseFixture.h"
#include "common/RinnovoError.h"
#include "platform/HostInfo.h"
#include "support/AttachedUpdater.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

// What counts is the name after the last slash or backslash, in any case and with at most one
// tilde before it. A second tilde, a further extension or a folder of that name does not match.
TEST(IsUpdaterProgram, TheUpdaterAndItsMirrorInAnyCaseAndFolder) {
    struct Case {
        const char* program;
        bool updater;
    } cases[] = {
        {"/opt/velmar/NolvoUpdate.EXE", true},
        {"/opt/velmar/~NolvoUpdate.EXE", true},
        {"C:\\Velmar\\~nolvoupdate.exe", true},
        {"NOLVOUPDATE.EXE", true},
        {"/opt/velmar/VELMAR.EXE", false},
        {"/opt/velmar/NolvoUpdate.EXE.old", false},
        {"/opt/velmar/~~NolvoUpdate.EXE", false},
        {"/opt/NolvoUpdate.EXE/isql-fb", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdaterProgram(c.program), c.updater) << c.program;
}

TEST_F(DatabaseFixture, AnotherUpdaterAttachedStopsTheDatabaseAndThisProcessDoesNot) {
    FirebirdServer server;
    TestDatabase database{FixtureOptions{10, 30}};
    WriteAliases({{"DITTA", server.Prefix() + database.Path()}});
    wizardState.Deploy.DatabasePassword = server.Password();
    // A program of the suite is attached too: only updaters count.
    auto program = platform::firebird::Attachment::Attach(server.Params(database.Path()));
    ASSERT_TRUE(OpenDatabase(Database(), "DITTA"));
    EXPECT_NO_THROW(RefuseOtherUpdater(Database(), "DITTA")) << "this process's own connection";

    AttachedUpdater other(server.Prefix() + database.Path(), "SYSDBA", server.Password());
    // The suite's program and this process's own connection are attached as well, so the search
    // has to pass over both to reach the updater just started.
    std::optional<AttachedProcess> found = FindOtherUpdater(dbVelmar, ThisProcess());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, other.Pid());
    EXPECT_EQ(found->host, platform::HostName());
    EXPECT_NE(found->program.find("~NolvoUpdate.EXE"), std::string::npos) << found->program;
    // The same process seen as this one: its attachments are this process's own.
    EXPECT_FALSE(FindOtherUpdater(dbVelmar, AttachedProcess{platform::HostName(), {}, other.Pid()}));
    // Host and process number together identify a process: with the same number and another host,
    // the attachment counts as foreign again. The program is left empty in both calls and takes no
    // part in the comparison.
    EXPECT_TRUE(FindOtherUpdater(dbVelmar, AttachedProcess{"another-pc", {}, other.Pid()}))
        << "a process of that number on another computer is another one";

    const std::string expected = "Un altro Rinnovo sta aggiornando il database \"DITTA\" (PC " +
                                 platform::HostName() + ", processo " + std::to_string(other.Pid()) +
                                 "): riprovare quando ha terminato.";
    try {
        RefuseOtherUpdater(Database(), "DITTA");
        // Reached only if nothing was thrown. ADD_FAILURE, unlike FAIL, lets the test go on to the
        // log check and to stopping the other process.
        ADD_FAILURE() << "another updater is attached";
    } catch (const RinnovoError& error) {
        EXPECT_EQ(error.what(), expected);
    }
    ASSERT_FALSE(view.resultLines.empty());
    EXPECT_NE(view.resultLines.back().find(expected), std::string::npos) << "the log says why";

    // The updater has to be gone before the last check, which expects the same call that threw
    // above to pass.
    other.Stop();
    EXPECT_NO_THROW(RefuseOtherUpdater(Database(), "DITTA")) << "once it has ended";
}

// The embedded engine's attachments report no program; a second one of this process is no
// other updater.
TEST_F(DatabaseFixture, EmbeddedAttachmentsAreNoOtherUpdater) {
    TestDatabase database{FixtureOptions{10, 30}};
    WriteAliases({{"DITTA", database.Path()}});
    ASSERT_TRUE(OpenDatabase(Database(), "DITTA"));
    // Kept in a variable so that the second attachment is still open during the search.
    auto second = dbVelmar.AttachAgain();
    // The host and number given here are not this process's, so its attachments are not skipped as
    // its own: they are passed over because they name no updater program.
    EXPECT_FALSE(FindOtherUpdater(dbVelmar, AttachedProcess{"another-pc", {}, 1}));
}
