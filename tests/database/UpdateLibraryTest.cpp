#include "database/UpdateLibrary.h"
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "database/DatabaseFixture.h"
#include "platform/Sha256.h"
#include "support/FileSwapper.h"
#include "support/Signer.h"
#include "support/TestDatabase.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace {

const char* kNoteColumnQuery = "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                               "'ADIT_ANAGRAFE_DITTA' AND RDB$FIELD_NAME = 'ADIT_NOTA_AGGIORNAMENTO'";

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process maps a file of the folder, or the sealed copy of a file named `library`
// ("/memfd:<name> (deleted)"): a library still loaded.
bool MapsLibrary(const std::string& folder, const std::string& library) {
    const std::string maps = FileBytes("/proc/self/maps");
    const std::string name = library.substr(library.find_last_of("/\\") + 1);
    return maps.find(folder) != std::string::npos || maps.find("/memfd:" + name + " ") != std::string::npos;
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
    EXPECT_FALSE(MapsLibrary(state.ProgramFolder, "SampleUpdateDB.so")) << "released after the call";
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
        EXPECT_FALSE(MapsLibrary(folder, c.library)) << c.name;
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
    EXPECT_FALSE(MapsLibrary(state.ProgramFolder, "NoEntry.so"));
}

// After a key rotation the release is signed with the new key, and so are the libraries that
// come with it: their signatures are checked with that key, not with the deployment's first one.
TEST_F(UpdateLibraryTest, ALibraryIsCheckedWithTheKeyThatSignedTheRelease) {
    Signer rotatedTo;
    wizardState.ReleaseSigningKey = rotatedTo.PublicKey();
    BeginLevel();
    Install(NO_ENTRY_LIBRARY, "Vecchia.so", &maker);
    EXPECT_EQ(RunUpdateLibrary(Database(), "Vecchia.so"),
              "Libreria di aggiornamento \"" + state.ProgramFolder + "Vecchia.so\" non firmata.");
    EXPECT_EQ(std::getenv("RINNOVO_TEST_LIBRARY_LOADED"), nullptr) << "signed by the key replaced";
    Install(NO_ENTRY_LIBRARY, "Nuova.so", &rotatedTo);
    EXPECT_THROW(RunUpdateLibrary(Database(), "Nuova.so"), RinnovoError);
    EXPECT_STREQ(std::getenv("RINNOVO_TEST_LIBRARY_LOADED"), "1") << "signed by the release's key";
}

// Another writer swaps a signed and an unsigned library under one name while the updater checks
// and loads it: the library is read once, and those bytes are both the ones checked and the ones
// loaded, so only signed code ever runs, whether its signature beside it or the signed manifest
// vouches for it.
TEST_F(UpdateLibraryTest, OnlySignedCodeRunsWhileTheLibraryIsSwappedUnderItsName) {
    const std::string signedBytes = FileBytes(SILENT_FAILURE_LIBRARY);
    const std::string path = state.ProgramFolder + "Scambio.so";
    const std::string refused = "Libreria di aggiornamento \"" + path + "\" non firmata.";
    for (bool byManifest : {false, true}) {
        SCOPED_TRACE(byManifest ? "the signed manifest" : "its own signature");
        wizardState.VerifiedRelease.reset();
        std::filesystem::remove(path + ".sig");
        if (byManifest) {
            platform::Sha256 hash;
            hash.Add(signedBytes.data(), signedBytes.size());
            ReleaseManifest manifest;
            manifest.AddFile({"Scambio.so", signedBytes.size(), platform::HexDigest(hash.Finish())});
            wizardState.VerifiedRelease = manifest;
        } else {
            dir.Write("Velmar/Scambio.so.sig", maker.Sign(signedBytes));
        }
        FileSwapper swapper(path, {signedBytes, FileBytes(NO_ENTRY_LIBRARY)}, FileSwapper::How::Rename);
        BeginLevel();
        std::map<std::string, int> results;
        // Until the signed library ran at least once, however the swaps fell on a loaded machine.
        for (int runs = 0;
             (runs < 200 || swapper.Swaps() < 200 || results["(errore sconosciuto)"] == 0) && runs < 20000;
             ++runs) {
            std::string result = RunUpdateLibrary(Database(), "Scambio.so");
            ASSERT_EQ(std::getenv("RINNOVO_TEST_LIBRARY_LOADED"), nullptr) << "the unsigned library ran";
            ASSERT_TRUE(result == "(errore sconosciuto)" || result == refused) << result;
            ++results[result];
        }
        dbVelmar.Rollback();
        dbVelmar.Close();
        EXPECT_GT(results["(errore sconosciuto)"], 0) << "the signed library ran";
    }
}

// The loader never unloads a library with C++ unique symbols, and knows a library by the path it
// loaded it from: the next library loaded must still be the one that runs.
TEST_F(UpdateLibraryTest, ALibraryTheLoaderKeepsIsNotTakenForTheNextOne) {
    Install(PINNED_LIBRARY, "Fissa.so", &maker);
    Install(SILENT_FAILURE_LIBRARY, "Silenziosa.so", &maker);
    BeginLevel();
    EXPECT_EQ(RunUpdateLibrary(Database(), "Fissa.so"), "libreria che resta caricata");
    EXPECT_EQ(RunUpdateLibrary(Database(), "Silenziosa.so"), "(errore sconosciuto)");
    EXPECT_EQ(RunUpdateLibrary(Database(), "Fissa.so"), "libreria che resta caricata");
}
