// The database server killed while a level is being applied: that level is not recorded, the
// levels before it stay, the run ends failed with the suite locked, and the next run, with the
// server back, applies the level.
#include "faults/RunFixture.h"

TEST_F(RunFixture, ADatabaseServerKilledDuringALevelLeavesItUnrecordedAndTheRerunAppliesIt) {
    struct Case {
        const char* what;
        const char* file;
        const char* level; // as the processing page names it
        const char* recordedBefore;
        const char* error;
    } cases[] = {
        {"a plain script", "plain.fdb", "Aggiornamento 0.0.05 del database ALFA.", "1, 2, 3, 4",
         "Errore del database: "},
        // Its failing statements are let pass, and then its level cannot be recorded.
        {"a tolerant script", "tolerant.fdb", "Aggiornamento 0.0.03 del database ALFA.", "1, 2",
         "Aggiornamento non completato per i database: ALFA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseNewAlfa(c.file);
        bool killed = false;
        Run([&] {
            if (!killed && view.labels["lbOp"] == c.level) {
                killed = true;
                server.Kill();
            }
        });
        ASSERT_TRUE(killed) << LogText();
        EXPECT_TRUE(failed) << LogText();
        ASSERT_EQ(view.errors.size(), 1u) << LogText();
        EXPECT_NE(view.errors[0].find(c.error), std::string::npos) << view.errors[0];
        EXPECT_TRUE(SuiteLocked()) << "nobody may work on a database behind its programs";

        server.Restart();
        EXPECT_EQ(AlfaLevels(), c.recordedBefore);
        Run();
        ASSERT_FALSE(failed) << view.errors.front() << "\n" << LogText();
        EXPECT_EQ(AlfaLevels(), "1, 2, 3, 4, 5");
        EXPECT_FALSE(SuiteLocked());
    }
}
