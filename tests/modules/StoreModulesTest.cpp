/*
 * Checks how StoreModules copies program files into the module table of a central database. Each
 * test writes files into a temporary program folder, builds the matching records, calls Store and
 * then reads the table back through a connection of its own. The record list is both input and
 * output: modules that were dealt with leave it, and those not reached stay in it. The tests also
 * cover the extra files named in the ini, stopping midway, rollback after an error and names that
 * lead out of the folder.
 */
#include "modules/StoreModules.h"

#include "common/CommaText.h"
#include "database/DatabaseFixture.h"
#include "platform/ZipArchive.h"
#include "programs/DownloadDecision.h"
#include "programs/ListingEntry.h"
#include "support/ErrorText.h"
#include "support/FileHolder.h"
#include "support/TestDatabase.h"

#include <filesystem>
#include <functional>
#include <zip.h>

namespace {

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

// One row of the module table as read back by Stored. The null state of the compressed copy is
// kept apart from its bytes, so that a missing copy can be told from an empty one.
struct StoredModule {
    std::string name;
    int64_t size = 0;
    double time = 0;
    int64_t appsId = 0;
    std::string expanded;
    bool compressedNull = true;
    std::string compressed;
};

// The central database with its module table, the program folder and its temporary folder.
struct StoreModulesTest : DatabaseFixture {
    // StoreModules finds the central database through this alias, so it has to be written before
    // the first Store. The last test points the same alias at a file that does not exist.
    StoreModulesTest() { WriteAliases({{"RIZUVAZADUROZEZ", central.Path()}}); }

    // Builds a record without touching the disk, which lets a test describe a module whose file is
    // missing. The fields travel as name=value pairs in one comma text, with the time written in
    // the listing's own format.
    ModuleRecord Record(int32_t id, const std::string& name, TDateTime time, const std::string& size) {
        return {id, JoinCommaText({"APPM_ID=" + std::to_string(id), "APPM_MODULE_NAME=" + name,
                                   "APPM_MODULE_TIMESTAMP=" + ListingTimeText(time, formats),
                                   "APPM_MODULE_SIZE=" + size})};
    }
    // A file of the program folder and its module record, published at `time`.
    ModuleRecord Module(int32_t id, const std::string& name, const std::string& bytes, TDateTime time) {
        dir.Write("Velmar/" + name, bytes);
        return Record(id, name, time, std::to_string(bytes.size()));
    }
    // The list is passed by reference because StoreModules takes entries out of it. Tests look at
    // what remains after the call.
    void Store(std::vector<ModuleRecord>& records) {
        StoreModules({Database(), formats}, records, state.ProgramFolder, "pbarProgrammi");
    }
    void Execute(const std::string& sql) {
        auto attachment = central.Attach();
        attachment->ExecuteDirectly(sql);
    }
    // Reads through a separate attachment, which in Firebird sees only committed rows. Anything
    // StoreModules left uncommitted would therefore be absent from the map. The key is APPM_ID.
    std::map<int64_t, StoredModule> Stored() {
        auto attachment = central.Attach();
        platform::firebird::Statement query(*attachment,
                                            {"SELECT APPM_ID, APPM_MODULE_NAME, APPM_MODULE_SIZE, "
                                             "APPM_MODULE_TIMESTAMP, APPM_APPS_ID, APPM_MODULE_EXPANDED, "
                                             "APPM_MODULE_COMPRESSED FROM APPM_APPLICATION_MODULES"});
        platform::firebird::ResultSet rows = query.Open();
        std::map<int64_t, StoredModule> modules;
        // The field numbers follow the order of the columns in the SELECT; the two lists have to
        // be changed together.
        for (; !rows.Eof(); rows.Next())
            modules[rows.Fields(0).AsInt64()] = {rows.Fields(1).AsText(),     rows.Fields(2).AsInt64(),
                                                 rows.Fields(3).AsDateTime(), rows.Fields(4).AsInt64(),
                                                 rows.Fields(5).AsBytes(),    rows.Fields(6).IsNull(),
                                                 rows.Fields(6).AsBytes()};
        return modules;
    }
    // The one entry of a stored archive: its name, its bytes and whether it was compressed.
    struct ArchiveEntry {
        std::string name, bytes;
        bool deflated = false;
    };
    // Writes the archive's bytes to a file, reads the entry's name and method with libzip, then
    // extracts the entry with the program's own function and reads the result back.
    ArchiveEntry Unpack(const std::string& archive) {
        dir.Write("archive.zip", archive);
        int code = 0;
        zip_t* zip = zip_open(dir.File("archive.zip").c_str(), ZIP_RDONLY, &code);
        EXPECT_NE(zip, nullptr);
        ArchiveEntry entry;
        // An ASSERT cannot be used in a function that returns a value, so the failed open is
        // recorded above and an empty entry is returned before zip is used.
        if (!zip)
            return entry;
        EXPECT_EQ(zip_get_num_entries(zip, 0), 1);
        zip_stat_t stat;
        zip_stat_index(zip, 0, 0, &stat);
        // The name in stat belongs to the open archive, so it is copied before zip_discard frees
        // it.
        entry.name = stat.name;
        entry.deflated = stat.comp_method == ZIP_CM_DEFLATE;
        zip_discard(zip);
        std::filesystem::create_directories(dir.File("unpacked"));
        EXPECT_TRUE(platform::ExtractZipEntries(dir.File("archive.zip"),
                                                {{entry.name, dir.File("unpacked/" + entry.name)}}, {})
                        .Done());
        entry.bytes = dir.Read("unpacked/" + entry.name);
        return entry;
    }

    TestDatabase central;
    const TDateTime published = At(2024, 3, 15, 8, 30);
};

} // namespace

TEST_F(StoreModulesTest, EachPresentModuleIsWrittenUnlessStoredAlike) {
    // Two thousand similar lines compress well, which the check for less than half the size
    // further down relies on.
    std::string alpha;
    for (int i = 0; i < 2000; ++i)
        alpha += "alpha " + std::to_string(i) + "\n";
    std::vector<ModuleRecord> records = {
        Module(1, "A.DLL", alpha, published),      Module(2, "B.EXE", "new bytes", published),
        Module(3, "C.DLL", "gamma", published),    Module(4, "LOGO.PNG", "png-like bytes", published),
        Record(5, "MISSING.DLL", published, "10"),
    };
    // B.EXE is stored with its name, size and time: its new local bytes are not written. C.DLL's
    // number holds another name in another case: it is overwritten.
    Execute("INSERT INTO APPM_APPLICATION_MODULES (APPM_ID, APPM_MODULE_NAME, APPM_MODULE_SIZE, "
            "APPM_MODULE_TIMESTAMP, APPM_MODULE_EXPANDED) VALUES (2, 'B.EXE', 9, '2024-03-15 08:30:00', 'old "
            "bytes')");
    // The size 5 is the length of "gamma" and the time is equal too, so the case of the name is
    // the only difference that can cause the overwrite.
    Execute("INSERT INTO APPM_APPLICATION_MODULES (APPM_ID, APPM_MODULE_NAME, APPM_MODULE_SIZE, "
            "APPM_MODULE_TIMESTAMP) VALUES (3, 'c.dll', 5, '2024-03-15 08:30:00')");
    Store(records);

    EXPECT_TRUE(records.empty());
    // The missing module counts as a step: five records give a maximum of 5 and a final position
    // of 5, although only four rows exist.
    EXPECT_EQ(view.progressMax["pbarProgrammi"], 5);
    EXPECT_EQ(view.progress["pbarProgrammi"], 5);
    std::map<int64_t, StoredModule> stored = Stored();
    ASSERT_EQ(stored.size(), 4u) << "the missing module writes nothing";
    const StoredModule& a = stored[1];
    EXPECT_EQ(a.name, "A.DLL");
    EXPECT_EQ(a.size, static_cast<int64_t>(alpha.size()));
    EXPECT_DOUBLE_EQ(a.time, published);
    // The record carries no APPM_APPS_ID, so this value does not come from the test's input.
    EXPECT_EQ(a.appsId, 1);
    EXPECT_EQ(a.expanded, alpha);
    ASSERT_FALSE(a.compressedNull);
    ArchiveEntry entry = Unpack(a.compressed);
    EXPECT_EQ(entry.name, "A.DLL");
    EXPECT_EQ(entry.bytes, alpha);
    EXPECT_TRUE(entry.deflated);
    EXPECT_LT(a.compressed.size(), alpha.size() / 2);
    // "old bytes" and "new bytes" are both 9 bytes long, so the size cannot reveal the difference
    // and the stored content stays.
    EXPECT_EQ(stored[2].expanded, "old bytes");
    EXPECT_EQ(stored[3].name, "C.DLL");
    EXPECT_EQ(stored[3].expanded, "gamma");
    EXPECT_FALSE(Unpack(stored[4].compressed).deflated) << "a picture is stored as it is";
    EXPECT_FALSE(view.zipProgressVisible);
    EXPECT_FALSE(dbVelmar.InTransaction());
}

TEST_F(StoreModulesTest, ExtraFilesComeFirstNumberedByTheirPlaceInTheList) {
    // An extra file gets 10000 plus its place in FILES: A.DLL is 10001 and C.DLL 10003. B.DLL has
    // no file and writes nothing, but it still takes up 10002.
    dir.Write("Velmar/VelmarAppsConfig.ini", "[VelmarVezEvovaza]\r\nFILES=A.DLL,B.DLL,C.DLL\r\n");
    dir.Write("Velmar/A.DLL", "first");
    dir.Write("Velmar/C.DLL", "third");
    std::vector<ModuleRecord> records = {Module(7, "X.DLL", "catalogue", published)};
    // Stopped after the first module: what was written stays, the rest is left in the list.
    view.onPump = [&] { state.AbortRequested = true; };
    Store(records);
    std::map<int64_t, StoredModule> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    // C.DLL is last in the ini but is stored first, so the extra files are worked through from the
    // end of the list, ahead of the catalogue's records.
    EXPECT_EQ(stored[10003].name, "C.DLL");
    EXPECT_EQ(stored[10003].size, 5);
    // An extra file has no published time, so the row carries the file's own local time.
    EXPECT_DOUBLE_EQ(stored[10003].time, LocalFileTime(state.ProgramFolder + "C.DLL", state, log));
    // The module that was written has left the list. What remains is in working order, the other
    // extra file and then the catalogue's module.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Id, 10001);
    EXPECT_EQ(records[1].Id, 7);

    // The ini still names the same files on the second call. Rows are kept by number, so listing
    // C.DLL again does not add a fourth row.
    view.onPump = nullptr;
    state.AbortRequested = false;
    Store(records);
    stored = Stored();
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[10001].expanded, "first");
    EXPECT_EQ(stored[7].expanded, "catalogue");
}

TEST_F(StoreModulesTest, WithNothingToStoreTheTransactionIsStillCommitted) {
    std::vector<ModuleRecord> records;
    Store(records);
    // The connection stays open after the call; only the transaction has to be finished.
    EXPECT_FALSE(dbVelmar.InTransaction());
    EXPECT_TRUE(dbVelmar.IsOpen());
    EXPECT_TRUE(Stored().empty());
}

TEST_F(StoreModulesTest, AStaleArchiveThatCannotBeDeletedLeavesTheCopyNull) {
    // A folder that is not empty cannot be deleted as a file.
    dir.Write("tmp/A.ZIP/keep", "x");
    // The temporary archive takes the module's name with the extension ZIP, so A.DLL runs into the
    // folder A.ZIP made above.
    std::vector<ModuleRecord> records = {Module(1, "A.DLL", "alpha", published)};
    state.DebugMode = true;
    Store(records);
    std::map<int64_t, StoredModule> stored = Stored();
    // The failed archive does not stop the module: its plain bytes are stored and only the
    // compressed copy is left null.
    EXPECT_EQ(stored[1].expanded, "alpha");
    EXPECT_TRUE(stored[1].compressedNull);
    EXPECT_NE(view.resultLines.back().find("Could not delete file \"" + state.TempFolder + "A.ZIP\""),
              std::string::npos)
        << view.resultLines.back();
}

// Each case makes one call fail at a different point and expects the start of the error text, an
// empty table and no open transaction.
TEST_F(StoreModulesTest, FailuresRollBackEveryRowOfTheCall) {
    Execute("CREATE EXCEPTION MODULE_REFUSED 'module refused'");
    // The trigger refuses only BAD.DLL. A.DLL comes before it and is accepted, so an empty table
    // afterwards shows that its row was rolled back. The exception has to exist before the trigger
    // can name it.
    Execute("CREATE TRIGGER APPM_REFUSE FOR APPM_APPLICATION_MODULES BEFORE INSERT OR UPDATE AS BEGIN "
            "IF (NEW.APPM_MODULE_NAME = 'BAD.DLL') THEN EXCEPTION MODULE_REFUSED; END");
    // The ini names HELD.DLL in both cases. The first case removes the file so that it plays no
    // part; the second creates it to be held.
    dir.Write("Velmar/VelmarAppsConfig.ini", "[VelmarVezEvovaza]\r\nFILES=HELD.DLL\r\n");
    // records and error are functions so that they run when their case does: building the records
    // also prepares the files on disk.
    struct Case {
        const char* what;
        std::function<std::vector<ModuleRecord>()> records;
        std::function<std::string()> error;
        bool holdExtraFile;
    };
    const Case cases[] = {
        {"a write the database refuses",
         [&] {
             std::filesystem::remove(state.ProgramFolder + "HELD.DLL");
             return std::vector<ModuleRecord>{Module(1, "A.DLL", "alpha", published),
                                              Module(2, "BAD.DLL", "bad", published)};
         },
         [] { return std::string("VezEvovaza update/insert Error.\r\nModule name=BAD.DLL\r\nError="); },
         false},
        {"an extra file in use",
         [&] {
             dir.Write("Velmar/HELD.DLL", "held");
             return std::vector<ModuleRecord>{Module(1, "A.DLL", "alpha", published)};
         },
         [&] {
             return "Impossibile accedere a " + state.ProgramFolder +
                    "HELD.DLL. File in uso da un altro processo.";
         },
         true},
    };
    for (const Case& c : cases) {
        // This has to run before the holder is made, because it is what creates HELD.DLL. The
        // holder then lives to the end of the loop pass, covering the whole Store call.
        std::vector<ModuleRecord> records = c.records();
        std::unique_ptr<FileHolder> holder;
        if (c.holdExtraFile)
            holder = std::make_unique<FileHolder>(state.ProgramFolder + "HELD.DLL");
        std::string error = ErrorText([&] { Store(records); });
        // rfind with position 0 matches only at the start of the text. The database adds its own
        // wording after "Error=", which is not compared.
        EXPECT_EQ(error.rfind(c.error(), 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(Stored().empty()) << c.what;
        EXPECT_FALSE(dbVelmar.InTransaction()) << c.what;
    }
}

TEST_F(StoreModulesTest, NamesThatLeaveTheProgramFolderAreNotStored) {
    dir.Write("secret.txt", "not a module");
    std::filesystem::create_symlink(dir.File("secret.txt"), dir.File("Velmar/LINK.DLL"));
    dir.Write("Velmar/VelmarAppsConfig.ini",
              "[VelmarVezEvovaza]\r\nFILES=../secret.txt,LINK.DLL,/etc/hostname\r\n");
    // 12 is the true length of "not a module", so the size in the record gives no reason for
    // refusing it.
    std::vector<ModuleRecord> records = {Record(1, "../secret.txt", published, "12")};
    Store(records);
    EXPECT_TRUE(Stored().empty());
    // Each matching line adds one. The expected four are the three names in the ini plus the
    // catalogue record, so ../secret.txt is reported twice.
    size_t refused = 0;
    for (const std::string& line : view.resultLines)
        refused += line.find("non è un file della cartella del programma: non viene memorizzato") !=
                   std::string::npos;
    EXPECT_EQ(refused, 4u);
}

TEST_F(StoreModulesTest, ACentralDatabaseThatDoesNotOpenEndsTheStore) {
    WriteAliases({{"RIZUVAZADUROZEZ", dir.File("gone.fdb")}});
    std::vector<ModuleRecord> records = {Module(1, "A.DLL", "alpha", published)};
    EXPECT_EQ(ErrorText([&] { Store(records); }), "Connessione al database non aperta");
    EXPECT_EQ(view.messages.size(), 1u) << "the failed open shows its error";
    // With no connection the record is not used up and stays in the list for a later call.
    EXPECT_EQ(records.size(), 1u);
}
