/*
 * Checks the text form of a release manifest: two levels, a time, a rollout share and a list of
 * files with size and SHA-256. A small sample manifest is turned into text by
 * WriteReleaseManifest, and ParseReleaseManifest reads it back or throws, which a helper turns
 * into a string. Many refusals are made by changing one place in a good text, so they depend on
 * the sample's exact values. The last test stands apart and reads the two levels from the lines of
 * a release file.
 */
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"

#include <gtest/gtest.h>

namespace {

// Has the form of a digest, 64 lower-case hex digits, and no more; nothing here hashes a file.
const std::string kDigest(64, 'a');

std::string ErrorOf(std::string_view text) {
    try {
        ParseReleaseManifest(text);
    } catch (const RinnovoError& error) {
        return error.what();
    }
    return {};
}

ReleaseManifest Sample() {
    ReleaseManifest manifest;
    manifest.DbLevel = 245;
    manifest.NotesLevel = 17;
    ParseUtcTime("2024-03-15T08:30:00Z", manifest.MadeAt);
    manifest.AddFile({"VELMAR.EXE", 1234, kDigest});
    manifest.AddFile({"SQL/000121.SQL", 0, std::string(64, '0')});
    return manifest;
}

} // namespace

// Any name the server can publish survives the round trip: blanks, line ends, "%", bytes that
// are not UTF-8, a backslash inside a name.
TEST(ReleaseManifest, EveryPublishableNameReadsBackAsWritten) {
    ReleaseManifest manifest = Sample();
    manifest.DbLevel = -3;
    // A name is one field of a line, so blanks and line ends are written as "%" and two hex
    // digits. "%" itself must be escaped as well, or the last name here, "%41", would read back as
    // "A".
    const std::string odd[] = {"Modifiche/it/000007.txt",
                               "con spazio 100%.txt",
                               std::string("riga\nnuova\r\tx"),
                               "caf\xC3\xA8/\xFF\x80.bin",
                               "a\\b.dat",
                               "%41"};
    for (const std::string& name : odd)
        ASSERT_TRUE(manifest.AddFile({name, 7, kDigest})) << name;

    std::string text = WriteReleaseManifest(manifest);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find(" con%20spazio%20100%25.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" riga%0Anuova%0D%09x\n"), std::string::npos) << text;
    ReleaseManifest read = ParseReleaseManifest(text);
    EXPECT_EQ(read.DbLevel, -3);
    EXPECT_EQ(read.NotesLevel, 17);
    EXPECT_EQ(UtcTimeText(read.MadeAt), "2024-03-15T08:30:00Z");
    ASSERT_EQ(read.FileCount(), manifest.FileCount());
    for (const ReleaseFile* file : manifest.Files()) {
        // Looked up by path, so the order of the files is not checked here but by comparing the
        // whole texts at the end.
        const ReleaseFile* back = read.FindFile(file->Path);
        ASSERT_NE(back, nullptr) << file->Path;
        EXPECT_EQ(back->Path, file->Path);
        EXPECT_EQ(back->Size, file->Size);
        EXPECT_EQ(back->Sha256, file->Sha256);
    }
    EXPECT_EQ(WriteReleaseManifest(read), text) << "the text is one and the same for one content";
}

TEST(ReleaseManifest, NamesMatchWithoutRegardToCase) {
    ReleaseManifest manifest = Sample();
    ASSERT_NE(manifest.FindFile("velmar.exe"), nullptr);
    // The path comes back as it was added, not as it was asked for.
    EXPECT_EQ(manifest.FindFile("velmar.exe")->Path, "VELMAR.EXE");
    EXPECT_EQ(manifest.FindFile("sql/000121.sql")->Size, 0u);
    EXPECT_EQ(manifest.FindFile("VELMAR.EX"), nullptr);
    EXPECT_FALSE(manifest.AddFile({"Velmar.exe", 1, kDigest})) << "a second name in another case";
}

// Each text a manifest must not be read from, with what the refusal says.
TEST(ReleaseManifest, RefusesEveryTextNotExactlyOfItsForm) {
    const std::string good = WriteReleaseManifest(Sample());
    // The cases below are mostly edits of this text, so it must be accepted as it stands for their
    // refusals to mean anything.
    ASSERT_EQ(ErrorOf(good), "");
    // The searched text must occur in the good one, or find gives npos and replace throws
    // std::out_of_range. The first occurrence alone is changed.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string line = "file 1234 " + kDigest + " VELMAR.EXE\n";
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", "il testo è vuoto"},
        {"<html>not found</html>\n", "riga 1: non è un manifesto del rilascio"},
        {replaced("Manifest 1", "Manifest 2"), "riga 1: versione del formato \"2\" non supportata"},
        {replaced("Manifest 1", "Manifest 01"), "versione del formato \"01\""},
        {good.substr(0, good.size() - 1), "il manifesto è troncato"},
        {good.substr(0, good.find("end ")), "manca la riga finale \"end\""},
        {good.substr(0, good.find(line)) + "end 2\n",
         "la riga finale non indica il numero dei file elencati (1)"},
        {replaced("end 2", "end 3"), "la riga finale non indica il numero dei file elencati (2)"},
        {good + "file 1 " + kDigest + " EXTRA.EXE\n", "testo dopo la riga finale"},
        {good.substr(0, good.find("notes-level")), "il manifesto è troncato dopo la riga 2"},
        {replaced("db-level 245", "db-level 0245"), "riga 2: livello non valido"},
        {replaced("notes-level 17", "notes 17"), "riga 3: attesa la riga \"notes-level ...\""},
        {replaced("08:30:00Z", "08:30:00"), "riga 4: data non valida"},
        {replaced("2024-03-15", "2024-02-30"), "riga 4: data non valida"},
        {replaced(line, "file 1234 " + kDigest + " ../NolvoUpdate.EXE\n"), "percorso con \"..\""},
        {replaced(line, "file 1234 " + kDigest + " SQL/../../etc/passwd\n"), "percorso con \"..\""},
        {replaced(line, "file 1234 " + kDigest + " ..%5Cwin.ini\n"), "percorso con \"..\""},
        {replaced(line, "file 1234 " + kDigest + " /etc/passwd\n"), "percorso assoluto"},
        {replaced(line, "file 1234 " + kDigest + " %2Fetc/passwd\n"), "percorso assoluto"},
        {replaced(line, "file 1234 " + kDigest + " C:%5CVelmar\n"), "percorso assoluto"},
        {replaced(line, "file 1234 " + kDigest + " SQL//000121.SQL\n"), "percorso con un nome vuoto"},
        {replaced(line, "file 1234 " + kDigest + " ./VELMAR.EXE\n"), "percorso con \".\""},
        {replaced(line, "file 1234 " + kDigest + " A%00B\n"), "percorso con un carattere nullo"},
        {replaced(line, "file 1234 " + kDigest + " VEL%4\n"), "percorso scritto in modo non valido"},
        {replaced(line, "file 1234 " + kDigest + " sql/000121.sql\n"),
         "file \"sql/000121.sql\" elencato due volte (già alla riga 5)"},
        {replaced(line, "file -1 " + kDigest + " VELMAR.EXE\n"), "dimensione non valida"},
        {replaced(line, "file 01234 " + kDigest + " VELMAR.EXE\n"), "dimensione non valida"},
        {replaced(line, "file 99999999999999999999 " + kDigest + " VELMAR.EXE\n"), "dimensione non valida"},
        {replaced(line, "file 1234 " + std::string(64, 'A') + " VELMAR.EXE\n"),
         "impronta SHA-256 non valida"},
        {replaced(line, "file 1234 " + std::string(63, 'a') + " VELMAR.EXE\n"),
         "impronta SHA-256 non valida"},
        {replaced(line, "file 1234 " + kDigest + "  VELMAR.EXE\n"), "attesi dimensione, impronta SHA-256"},
        {replaced(line, "file 1234 " + kDigest + " VELMAR.EXE\r\n"), "percorso scritto in modo non valido"},
    };
    for (const Case& c : cases) {
        std::string error = ErrorOf(c.text);
        // Position 0 means the message begins with these words; an accepted text gives "" and so
        // npos, and fails here.
        EXPECT_EQ(error.find("Manifesto del rilascio non valido"), 0u) << c.expected << " | " << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.expected << " | " << error;
    }
}

// The share of installations a release is for: written only below 100, so that a release for
// everyone reads as it did before; anything but a whole percentage in its place is refused.
TEST(ReleaseManifest, CarriesTheRolloutOfAReleaseRolledOutByStages) {
    ReleaseManifest manifest = Sample();
    // A manifest without a rollout line reads as 100.
    EXPECT_EQ(ParseReleaseManifest(WriteReleaseManifest(manifest)).Rollout, 100);
    EXPECT_EQ(WriteReleaseManifest(manifest).find("rollout"), std::string::npos);
    // 0 is a share like the others and must be written, not taken for unset.
    for (int32_t percent : {0, 20, 99}) {
        manifest.Rollout = percent;
        std::string text = WriteReleaseManifest(manifest);
        // Pins the place of the line, after made-at and before the first file.
        EXPECT_NE(text.find("made-at 2024-03-15T08:30:00Z\nrollout " + std::to_string(percent) + "\nfile "),
                  std::string::npos)
            << text;
        EXPECT_EQ(ParseReleaseManifest(text).Rollout, percent);
    }
    manifest.Rollout = 101;
    EXPECT_THROW(WriteReleaseManifest(manifest), RinnovoError);

    manifest.Rollout = 20;
    const std::string good = WriteReleaseManifest(manifest);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The writer leaves 100 out, but the reader accepts it where it is written.
    EXPECT_EQ(ParseReleaseManifest(replaced("rollout 20", "rollout 100")).Rollout, 100);
    for (const char* wrong : {"rollout 101", "rollout -1", "rollout 020", "rollout 2O", "rollout 20 "})
        EXPECT_NE(
            ErrorOf(replaced("rollout 20", wrong)).find("riga 5: percentuale di distribuzione non valida"),
            std::string::npos)
            << wrong;
    EXPECT_NE(ErrorOf(replaced("rollout 20\n", "") + "rollout 20\n").find("testo dopo la riga finale"),
              std::string::npos);
    std::string afterAFile = replaced("rollout 20\n", "");
    // Puts the line between the last file and the end line, where the reader no longer takes it.
    afterAFile.insert(afterAFile.find("end "), "rollout 20\n");
    EXPECT_NE(ErrorOf(afterAFile).find("attesa la riga \"file ...\""), std::string::npos)
        << ErrorOf(afterAFile);
}

TEST(ReleaseManifest, AWriterRefusesWhatNoReaderWouldRead) {
    for (std::string path : {"../x", "/x", "", "a//b"}) {
        ReleaseManifest manifest = Sample();
        // AddFile stores these paths; the check comes when the text is written.
        manifest.AddFile({path, 1, kDigest});
        EXPECT_THROW(WriteReleaseManifest(manifest), RinnovoError) << path;
    }
}

TEST(ReleaseFileLevels, ReadsTheSecondLineAsTheUpdaterDoes) {
    struct Case {
        std::vector<std::string> lines;
        bool read;
        int32_t db, notes;
    } cases[] = {
        {{"Velmar 2026", "245:17"}, true, 245, 17},
        {{"Velmar 2026", "245"}, true, 245, 0},
        {{"Velmar 2026", "abc:17"}, true, 0, 17},
        {{"Velmar 2026", "300:20", ""}, false, 0, 0},
        {{"Velmar 2026"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that both levels become 0 when the lines are refused: with a third
        // line, even an empty one, "300:20" is not used. In a text that is read, a part that is
        // missing or not a number counts as 0.
        int32_t db = -1, notes = -1;
        EXPECT_EQ(ReleaseFileLevels(c.lines, db, notes), c.read);
        EXPECT_EQ(db, c.db);
        EXPECT_EQ(notes, c.notes);
    }
}
