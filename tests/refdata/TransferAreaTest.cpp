/*
 * Checks how transfer files become named tables, how those tables are registered and replaced, and
 * how release removes them. The fixture writes one file into a temporary folder and prepares the
 * area there, because opening a table fails on an unprepared area. OpenTransferTable registers the
 * table under "T_" plus the given name whether or not the file loads. Its flag works both ways:
 * true on entry asks for an empty table, true on return says nothing was loaded.
 */
#include "refdata/TransferArea.h"

#include "common/RinnovoError.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"
#include "support/TransferFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

using enum TFieldType;

const TFieldDefs Provinces = {{"TB06_PK", ftString, 2}, {"TB06_DES", ftString, 50}};

// "RAVENNA" is deliberately longer than the two characters of TB06_PK, so a loaded table shows
// whether texts are cut to size.
struct TransferAreaTest : ::testing::Test {
    TransferAreaTest() {
        WriteTransferFile(dir.File("TB06.cache"), Provinces,
                          PlainRows({{std::string("FC"), std::string("Forlì-Cesena")},
                                     {std::string("RAVENNA"), std::string("Ravenna")}}));
        area.PrepareTransferArea(dir.Path());
    }
    // Declared before area, so it is constructed first and outlives it.
    TempDir dir;
    TransferArea area;
};

} // namespace

TEST_F(TransferAreaTest, ATableLoadsItsFileAndKeepsEachTextToItsSize) {
    bool notLoaded = false;
    TNTransferTable& table = area.OpenTransferTable(notLoaded, "TB06", dir.File("TB06.cache"));
    EXPECT_FALSE(notLoaded);
    EXPECT_EQ(table.Name(), "T_TB06");
    EXPECT_EQ(table.FileName(), dir.File("TB06.cache"));
    ASSERT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName("TB06_DES").AsString(), "Forlì-Cesena");
    EXPECT_EQ(table.FieldByName("TB06_PK").Size(), 2);
    table.Next();
    EXPECT_EQ(table.FieldByName("TB06_PK").AsString(), "RA");
    EXPECT_EQ(area.TransferFolder(), dir.Path() + "/VelmarRamTables/");
    // The mask 0777 strips the file type bits from st_mode, leaving the permissions to compare.
    struct stat info {};
    ASSERT_EQ(stat(area.TransferFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "outside the program folder only the run may read it";
}

TEST_F(TransferAreaTest, ATableThatDoesNotLoadComesBackEmptyClosedAndRegistered) {
    // Keeping 20 bytes makes the reader run out at byte 20, the position the expected message
    // names.
    dir.Write("broken.cache", TransferFileBytes(Provinces, {}).substr(0, 20));
    struct Case {
        const char* what;
        bool askEmpty;
        std::string file;
        const char* error; // why it did not load, kept for the log
    };
    const Case cases[] = {
        {"missing file", false, dir.File("TB05.cache"), ""},
        {"truncated file", false, dir.File("broken.cache"),
         "non è una tabella valida: byte 20: il file finisce"},
        {"an empty table asked for", true, dir.File("TB06.cache"), ""},
    };
    for (const Case& c : cases) {
        bool notLoaded = c.askEmpty;
        // The same name serves each round, so the error kept from the truncated file must be gone
        // when the third case runs.
        TNTransferTable& table = area.OpenTransferTable(notLoaded, "X", c.file);
        EXPECT_TRUE(notLoaded) << c.what;
        EXPECT_FALSE(table.Active()) << c.what;
        EXPECT_EQ(table.FieldCount(), 0) << c.what;
        EXPECT_EQ(area.FindTransferTable("T_X"), &table) << c.what;
        // Searching for an empty text succeeds on whatever is there, so the comparison of
        // emptiness below is what catches an unexpected error.
        EXPECT_NE(area.LoadError("T_X").find(c.error), std::string::npos)
            << c.what << ": " << area.LoadError("T_X");
        EXPECT_EQ(std::string(c.error).empty(), area.LoadError("T_X").empty()) << c.what;
    }
}

TEST_F(TransferAreaTest, OpeningANameAgainReplacesTheEarlierTable) {
    bool notLoaded = false;
    area.OpenTransferTable(notLoaded, "TB06", dir.File("TB06.cache"));
    area.OpenTransferTable(notLoaded, "OTHER", dir.File("TB06.cache"));
    TNTransferTable& second = area.OpenTransferTable(notLoaded, "TB06", dir.File("TB06.cache"));
    EXPECT_EQ(area.TableCount(), 2u);
    EXPECT_EQ(area.FindTransferTable("T_TB06"), &second);
}

TEST_F(TransferAreaTest, ReleaseDeletesTheFilesOnlyWhenAsked) {
    // The order matters: the file must survive the first round because the second opens it again.
    // Each round prepares anew, since a release leaves the area unprepared.
    for (bool deleteFiles : {false, true}) {
        bool notLoaded = false;
        area.PrepareTransferArea(dir.Path());
        area.OpenTransferTable(notLoaded, "TB06", dir.File("TB06.cache"));
        area.ReleaseTransferArea(deleteFiles);
        EXPECT_EQ(std::filesystem::exists(dir.File("TB06.cache")), !deleteFiles) << deleteFiles;
        EXPECT_FALSE(area.Prepared());
        EXPECT_EQ(area.TableCount(), 0u);
        area.ReleaseTransferArea(true); // a second release does nothing
    }
    bool notLoaded = false;
    EXPECT_EQ(ErrorText([&] { area.OpenTransferTable(notLoaded, "TB06", dir.File("TB06.cache")); }),
              "Area delle tabelle di trasferimento non preparata");
}

TEST_F(TransferAreaTest, LoadAndPrepareFailuresSayWhat) {
    TNTransferTable table("T_TB06");
    // Called directly, loading raises its errors, while OpenTransferTable reports a missing file
    // through its flag.
    EXPECT_EQ(ErrorText([&] { table.LoadTransferFile(); }), "Nome file mancante, impossibile caricare");
    table.SetFileName(dir.File("none.cache"));
    EXPECT_EQ(ErrorText([&] { table.LoadTransferFile(); }),
              "Il file \"" + dir.File("none.cache") + "\" non esiste");

    // A plain file in the folder's place makes it impossible to create the subfolder beneath it.
    dir.Write("plain", "a file where a folder should be");
    TransferArea blocked;
    EXPECT_EQ(ErrorText([&] { blocked.PrepareTransferArea(dir.File("plain")); }),
              "Impossibile creare la cartella \"" + dir.File("plain") +
                  "/VelmarRamTables/\". Controllare le autorizzazioni dell'utente");
}
