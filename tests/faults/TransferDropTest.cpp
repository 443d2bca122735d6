// The connection to the update server lost in the middle of the archive's transfer: the run
// fails with nothing of the programs or the databases changed and the suite never stopped, and
// the next run completes from the part the first one left.
#include "faults/RunFixture.h"

TEST_F(RunFixture, ATransferCutInTheMiddleFailsTheRunAndTheRerunCompletes) {
    dir.Write("Velmar/VELMAR.EXE", "the old program");
    // The notes came in an archive of the same name: the cut is for the programs' one.
    bool cut = false;
    Run([&] {
        if (!cut && view.labels["lbOp"] == "Aggiornamento dei programmi...") {
            cut = true;
            sandbox.SetFaults({{"drop_after", {{"AB-12.zip", 700}}}});
        }
    });

    ASSERT_TRUE(cut);
    ASSERT_TRUE(failed) << LogText();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("426 Connection closed; transfer aborted."), std::string::npos)
        << view.errors[0];
    EXPECT_TRUE(Logged("Trasferimento del file \"AB-12.zip\" non riuscito: 426")) << LogText();
    EXPECT_EQ(Read(Program("VELMAR.EXE")), "the old program");
    EXPECT_FALSE(std::filesystem::exists(Program("Contab.EXE")));
    EXPECT_FALSE(std::filesystem::exists(Program("AB-12.zip")));
    EXPECT_TRUE(std::filesystem::exists(Program("InArrivo/AB-12.zip"))) << "the part waits for the next run";
    EXPECT_EQ(AlfaLevels(), "1, 2") << "no database is touched after the program step failed";
    EXPECT_FALSE(SuiteLocked()) << "the fetch failed before the suite was stopped";

    sandbox.ClearFaults();
    Run();
    ASSERT_FALSE(failed) << view.errors.front() << "\n" << LogText();
    for (const char* name : {"VELMAR.EXE", "VelmarDB.dll", "Contab.EXE"})
        EXPECT_EQ(Read(Program(name)), Read(Served(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(Program("AB-12.zip")));
    EXPECT_FALSE(std::filesystem::exists(Program("InArrivo")));
    EXPECT_EQ(AlfaLevels(), "1, 2, 3, 4, 5");
    EXPECT_FALSE(SuiteLocked());
}
