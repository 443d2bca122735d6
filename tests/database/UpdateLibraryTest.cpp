#include "database/UpdateLibrary.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "support/Signer.h"
#include "support/TestDatabase.h"

#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

const char* kNoteColumnQuery = "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                               "'ADIT_ANAGRAFE_DITTA' AND RDB$FIELD_NAME = 'ADIT_NOTA_AGGIORNAMENTO'";

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process has any file of the folder mapped: a library still loaded.
bool MapsAnyFileOf(const std::string& folder) {
    return FileBytes("/proc/self/maps").find(folder) != std::string::npos;
}

struct UpdateLibraryTest : DatabaseFixture {
    UpdateLibraryTest() {
        WriteAliases({{"DITTA", database.Path()}});
        wizardState.Deploy.UpdateSigningKey = maker.PublicKey();
        unsetenv("RINNOVO_TEST_LIBRARY_LOADED");
    }
    void BeginLevel() {
        EXPECT_TRUE(OpenDatabase(Database(), "DITTA"));
        dbVelmar.StartTransaction();
    }
    // Puts a built library into the program folder under `name`, with a signature beside it
    // unless `signature` is null.
    void Install(const std::string& built, const std::string& name, const Signer* signer = nullptr) const {
        std::filesystem::copy_file(built, state.ProgramFolder + name,
                                   std::filesystem::copy_options::overwrite_existing);
        if (signer)
            dir.Write("Velmar/" + name + ".sig", signer->Sign(FileBytes(built)));
    }
    std::string NoteColumns() const { return QueryText(*database.Attach(), kNoteColumnQuery); }

    TestDatabase database;
    Signer maker;
};

} // namespace

TEST_F(UpdateLibraryTest, TheSampleRunsItsStatementInTheHandedTransaction) {
    Install(SAMPLE_UPDATE_LIBRARY, "SampleUpdateDB.so", &maker);

    BeginLevel();
    EXPECT_EQ(RunUpdateLibrary(Database(), "SampleUpdateDB.so"), "");
    dbVelmar.Rollback();
    EXPECT_EQ(NoteColumns(), "0") << "rolled back with the level";

    dbVelmar.StartTransaction();
    EXPECT_EQ(RunUpdateLibrary(Database(), "SampleUpdateDB.so"), "");
    dbVelmar.Commit();
    dbVelmar.Close();
    EXPECT_EQ(NoteColumns(), "1") << "committed with the level";

    // The column exists now: the library fails and gives the server's reason.
    BeginLevel();
    std::string reason = RunUpdateLibrary(Database(), "SampleUpdateDB.so");
    EXPECT_NE(reason.find("ADIT_NOTA_AGGIORNAMENTO"), std::string::npos) << reason;
    EXPECT_LE(reason.size(), 255u);
    EXPECT_FALSE(MapsAnyFileOf(state.ProgramFolder)) << "released after the call";
}

TEST_F(UpdateLibraryTest, OnlyASignedLibraryOfTheProgramFolderIsLoaded) {
    Signer stranger;
    dir.Write("Velmar/NonLibreria.so", "not a shared object");
    dir.Write("Velmar/NonLibreria.so.sig", maker.Sign("not a shared object"));
    std::filesystem::create_directories(state.ProgramFolder + "sub");
    Install(NO_ENTRY_LIBRARY, "sub/NoEntry.so", &maker);
    Install(NO_ENTRY_LIBRARY, "../NoEntry.so", &maker);
    const std::string folder = state.ProgramFolder;
    auto notFound = [&](const std::string& name) {
        return "Libreria di aggiornamento \"" + folder + name + "\" non trovata.";
    };
    auto unsigned_ = [&](const std::string& name) {
        return "Libreria di aggiornamento \"" + folder + name + "\" non firmata.";
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string library;
        std::string result;
    };
    const Case cases[] = {
        {"no signature", [&] { Install(NO_ENTRY_LIBRARY, "NoEntry.so"); }, "NoEntry.so",
         unsigned_("NoEntry.so")},
        {"signed by another key", [&] { Install(NO_ENTRY_LIBRARY, "NoEntry.so", &stranger); }, "NoEntry.so",
         unsigned_("NoEntry.so")},
        {"the signature of another file",
         [&] {
             Install(NO_ENTRY_LIBRARY, "NoEntry.so");
             dir.Write("Velmar/NoEntry.so.sig", maker.Sign(FileBytes(SILENT_FAILURE_LIBRARY)));
         },
         "NoEntry.so", unsigned_("NoEntry.so")},
        {"no signing key set",
         [&] {
             Install(NO_ENTRY_LIBRARY, "NoEntry.so", &maker);
             wizardState.Deploy.UpdateSigningKey.clear();
         },
         "NoEntry.so", unsigned_("NoEntry.so")},
        {"missing", [] {}, "Manca.so", notFound("Manca.so")},
        {"in a folder below", [] {}, "sub/NoEntry.so", notFound("sub/NoEntry.so")},
        {"in the folder above", [] {}, "../NoEntry.so", notFound("../NoEntry.so")},
        {"a Windows folder part", [] {}, "sub\\NoEntry.so", notFound("sub\\NoEntry.so")},
        {"signed but no library", [] {}, "NonLibreria.so", notFound("NonLibreria.so")},
        {"a failure without a reason", [&] { Install(SILENT_FAILURE_LIBRARY, "Silenziosa.so", &maker); },
         "Silenziosa.so", "(errore sconosciuto)"},
    };
    BeginLevel();
    for (const Case& c : cases) {
        wizardState.Deploy.UpdateSigningKey = maker.PublicKey();
        c.arrange();
        EXPECT_EQ(RunUpdateLibrary(Database(), c.library), c.result) << c.name;
        EXPECT_EQ(std::getenv("RINNOVO_TEST_LIBRARY_LOADED"), nullptr) << c.name << ": never loaded";
        EXPECT_FALSE(MapsAnyFileOf(folder)) << c.name;
    }
}

TEST_F(UpdateLibraryTest, ALibraryWithoutTheEntryRaisesAndIsReleased) {
    Install(NO_ENTRY_LIBRARY, "NoEntry.so", &maker);
    BeginLevel();
    try {
        RunUpdateLibrary(Database(), "NoEntry.so");
        ADD_FAILURE() << "no error raised";
    } catch (const RinnovoError& error) {
        EXPECT_STREQ(error.what(), "UpdateDB non trovata");
    }
    EXPECT_STREQ(std::getenv("RINNOVO_TEST_LIBRARY_LOADED"), "1") << "a signed library is loaded";
    EXPECT_FALSE(MapsAnyFileOf(state.ProgramFolder));
}
