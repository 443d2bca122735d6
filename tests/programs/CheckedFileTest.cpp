#include "programs/CheckedFile.h"
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "platform/Process.h"
#include "platform/Sha256.h"
#include "support/FileSwapper.h"
#include "support/Signer.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A program that names the bytes that ran and the path it ran under, in a file beside itself.
std::string Script(const std::string& mark) {
    return "#!/bin/sh\necho " + mark + " \"$0\" > \"$(dirname \"$0\")/out\"\n";
}

ReleaseFile Line(const std::string& path, const std::string& bytes) {
    platform::Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    return {path, bytes.size(), platform::HexDigest(hash.Finish())};
}

struct CheckedFileTest : ::testing::Test {
    CheckedFileTest() {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("tmp"));
        state.ProgramFolder = dir.File("Velmar") + "/";
        state.TempFolder = dir.File("tmp") + "/";
        wizardState.Deploy.UpdateSigningKey = maker.PublicKey();
        dir.Write("Velmar/Prog.EXE", Script("firmato"), 0755);
    }
    std::string Program() const { return state.ProgramFolder + "Prog.EXE"; }
    // The release as the server check verified it, listing the program with these bytes.
    void Publish(const std::optional<std::string>& bytes) {
        ReleaseManifest manifest;
        if (bytes)
            manifest.AddFile(Line("Prog.EXE", *bytes));
        wizardState.VerifiedRelease = manifest;
    }
    // The program run from its checked copy: what it wrote, or the error that refused it.
    std::string Run(ManifestListing listing) {
        std::filesystem::remove(state.ProgramFolder + "out");
        try {
            std::string error;
            std::unique_ptr<CheckedFile> checked =
                CheckedFile::Make(state, wizardState, "Prog.EXE", listing, error);
            if (!checked)
                return error;
            EXPECT_EQ(checked->Path(), Program());
            if (!platform::RunAndWait(Program(), "", {checked->View()}))
                return "non eseguito";
        } catch (const RinnovoError& error) {
            return error.what();
        }
        return dir.Read("Velmar/out");
    }

    TempDir dir;
    GlobalState state;
    WizardState wizardState;
    Signer maker;
};

} // namespace

TEST_F(CheckedFileTest, AFileIsHeldToTheSignedManifestAsItsListingSays) {
    const std::string ran = "firmato " + Program() + "\n";
    const std::string unlisted = "Il file \"/Updates/Velmar/Prog.EXE\" scaricato dal server non è elencato";
    const std::string differs = "Il file \"/Updates/Velmar/Prog.EXE\" scaricato dal server non corrisponde";
    const std::string unverified = "Il file \"/Updates/Velmar/Prog.EXE\" non può essere verificato";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string required;   // what a run gives with ManifestListing::Required
        std::string whenListed; // and with ManifestListing::WhenListed
    };
    const Case cases[] = {
        {"listed with its bytes", [&] { Publish(Script("firmato")); }, ran, ran},
        {"listed with other bytes", [&] { Publish(Script("altro")); }, differs, differs},
        {"not listed", [&] { Publish(std::nullopt); }, unlisted, ran},
        {"no manifest verified", [] {}, unverified, unverified},
        {"no signing key",
         [&] {
             Publish(Script("altro"));
             wizardState.Deploy.UpdateSigningKey.clear();
         },
         ran, ran},
    };
    for (const Case& c : cases) {
        wizardState = WizardState();
        wizardState.Deploy.UpdateSigningKey = maker.PublicKey();
        c.arrange();
        EXPECT_EQ(Run(ManifestListing::Required).rfind(c.required, 0), 0u) << c.name;
        EXPECT_EQ(Run(ManifestListing::WhenListed).rfind(c.whenListed, 0), 0u) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp"))) << c.name << ": the copy went";
    }
}

TEST_F(CheckedFileTest, AFileThatCannotBeReadAsItselfIsNotUsed) {
    Publish(Script("firmato"));
    std::filesystem::rename(Program(), state.ProgramFolder + "Vero.EXE");
    std::filesystem::create_symlink(state.ProgramFolder + "Vero.EXE", Program());
    EXPECT_EQ(Run(ManifestListing::Required),
              "Impossibile leggere il file \"" + Program() + "\": è un collegamento");
    std::filesystem::remove(Program());
    EXPECT_EQ(Run(ManifestListing::Required).rfind("Impossibile leggere il file \"" + Program() + "\": ", 0),
              0u);
    std::filesystem::rename(state.ProgramFolder + "Vero.EXE", Program());
    state.TempFolder.clear();
    EXPECT_EQ(Run(ManifestListing::Required),
              "Cartella privata della sessione non disponibile per il file \"" + Program() + "\"");
}

// The program's bytes change in place while it is checked and run, again and again (whoever may
// write the file is not whoever may run it as root): only the bytes that were held to the
// manifest ever run, under the program's own path.
TEST_F(CheckedFileTest, OnlyTheCheckedBytesRunWhileTheProgramChangesInPlace) {
    Publish(Script("firmato"));
    FileSwapper swapper(Program(), {Script("firmato"), Script("cambiato")}, FileSwapper::How::InPlace);
    int ran = 0;
    // On a loaded machine many reads in a row may meet the other bytes: go on until the signed
    // ones ran at least once, so the test shows they still do.
    for (int runs = 0; (runs < 100 || swapper.Swaps() < 100 || ran == 0) && runs < 20000; ++runs) {
        std::string result = Run(ManifestListing::Required);
        if (result.rfind("Il file \"/Updates/Velmar/Prog.EXE\" scaricato dal server non corrisponde", 0) == 0)
            continue;
        ASSERT_EQ(result, "firmato " + Program() + "\n");
        ++ran;
    }
    EXPECT_GT(ran, 0);
}
