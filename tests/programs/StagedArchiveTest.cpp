// The staging folder of the program step's archive: what a run leaves there is taken up only by a
// run that asks for the same files of the same archive, and a link in the folder's place is never
// followed.
#include "programs/StagedArchive.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct StagedArchiveTest : ::testing::Test {
    StagedArchiveTest() { fs::create_directories(dir.File("Velmar")); }
    std::string ProgramFolder() const { return dir.File("Velmar") + "/"; }

    TempDir dir;
    const std::vector<std::string> asked = {"/srv/Updates/Velmar/VELMAR.EXE\t1024\t3912345678000",
                                            "/srv/Updates/Velmar/Contab.EXE\t77\t3912345678000"};
    const ArchiveIdentity identity{4096, "20261221103000"};
};

} // namespace

TEST_F(StagedArchiveTest, WhatARunLeftIsTakenUpOnlyForTheSameFilesOfTheSameArchive) {
    struct Case {
        const char* what;
        std::vector<std::string> askedNow;
        std::string record; // written over the record, when not empty
        bool takenUp;
    } cases[] = {
        {"the same files", asked, "", true},
        {"another size of a file",
         {asked[0], "/srv/Updates/Velmar/Contab.EXE\t78\t3912345678000"},
         "",
         false},
        {"one file fewer", {asked[0]}, "", false},
        {"a record that is not one", asked, "not a size\nat all\n", false},
        {"a record of an archive the server did not describe", asked, "-1\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StagedArchive staging(ProgramFolder(), "AB-12.zip");
        staging.Record(asked, identity);
        dir.Write("Velmar/InArrivo/AB-12.zip", "the first bytes");
        if (!c.record.empty())
            dir.Write("Velmar/InArrivo/archivio.txt", c.record);
        ArchiveIdentity found = staging.Matching(c.askedNow);
        EXPECT_EQ(found.Known(), c.takenUp);
        if (c.takenUp) {
            EXPECT_EQ(found, identity);
            EXPECT_EQ(staging.StagedBytes(), 15u);
        } else {
            EXPECT_FALSE(fs::exists(staging.ArchivePath())) << "what cannot be used goes";
            EXPECT_EQ(staging.StagedBytes(), 0u);
        }
        staging.Done();
        EXPECT_FALSE(fs::exists(dir.File("Velmar/InArrivo")));
    }
}

// A new record never lets another archive's bytes pass for the start of this one.
TEST_F(StagedArchiveTest, ANewRecordRemovesTheBytesOfTheArchiveBefore) {
    StagedArchive staging(ProgramFolder(), "AB-12.zip");
    dir.Write("Velmar/InArrivo/AB-12.zip", "bytes of an earlier archive");
    staging.Record(asked, identity);
    EXPECT_FALSE(fs::exists(staging.ArchivePath()));
    EXPECT_EQ(staging.Matching(asked), identity);
}

TEST_F(StagedArchiveTest, ALinkOrAFolderOthersMayWriteInItsPlaceIsRefused) {
    fs::create_directories(dir.File("elsewhere"));
    fs::create_symlink(dir.File("elsewhere"), dir.File("Velmar/InArrivo"));
    EXPECT_THROW(StagedArchive(ProgramFolder(), "AB-12.zip"), RinnovoError);
    EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));

    fs::remove(dir.File("Velmar/InArrivo"));
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(dir.File("Velmar/InArrivo"));
    ASSERT_EQ(chown(dir.File("Velmar/InArrivo").c_str(), 65534, 65534), 0);
    EXPECT_THROW(StagedArchive(ProgramFolder(), "AB-12.zip"), RinnovoError);
}
