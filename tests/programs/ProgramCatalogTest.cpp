/*
 * Checks how catalogue lines narrow the server's listing to the programs this installation may
 * download. A line is decoded into Id, name, time, folder and groups; its time and folder are
 * validated and its groups compared with those installed. The first tests take these steps one at
 * a time, the later ones run the whole match. That match rewrites the fixture's listing in place,
 * so server files must be added before it, and its messages are read back from the shared log.
 */
#include "programs/ProgramCatalog.h"
#include "programs/ListingEntry.h"
#include "programs/ProgramsFixture.h"

namespace {

// Holds the listing that a match changes and the installed groups it compares with: 5, 6 and 0, in
// bits 101, 110 and none.
struct ProgramCatalogTest : ProgramsFixture {
    void AddServerFile(const std::string& name, TDateTime timeStamp, int32_t size) {
        // A server file starts with Id -1 and no folder, both of which come from the catalogue.
        // One that still has Id -1 when the match ends is dropped.
        listing.Set({-1, name, "", timeStamp, size});
    }

    bool Match(const std::vector<std::string>& catalogue) {
        return MatchProgramCatalog(listing, catalogue, installed, state, formats, log);
    }

    // The list as its debug dump writes it.
    std::vector<std::string> Lines() const { return ListingListLines(listing, formats); }

    ListingList listing;
    TNolvoReg installed{5, 6, 0};
};

// A listing and a catalogue with one file of each kind: admitted with its own time, admitted
// with an invalid time (by a lower-case name, which keeps the server's spelling, into a
// sub-folder), missing on the server, not admitted, admitted with a zero time, and on the server
// without a catalogue line.
struct MixedCatalogueTest : ProgramCatalogTest {
    MixedCatalogueTest() {
        AddServerFile("PROG.EXE", At(2026, 11, 28, 9, 41), 1000);
        AddServerFile("REPORT.DLL", At(2026, 3, 3), 2000);
        AddServerFile("OLD.EXE", At(2020, 1, 1), 3);
        AddServerFile("EXCL.DLL", At(2026, 1, 1), 4);
        AddServerFile("SUB.DLL", At(2026, 1, 2), 5);
    }

    // The fields are Id, one the tests leave as x, time, file name, folder and groups. Against
    // installed groups 5, 6, 0, the line with 1.4.0 passes (1 is in 5, 4 is in 6) and the one with
    // 2.0.0 does not.
    std::vector<std::string> catalogue = {
        "12:x:20240315083000:PROG.EXE:.:",     "13:x:20240231120000:report.dll:Report\\:1.4.0",
        "14:x:20240101000000:MISSING.EXE:.:",  "15:x:20240101000000:EXCL.DLL:.:2.0.0",
        "16:x:00000000000000:SUB.DLL:.:0.4.0",
    };

    std::vector<std::string> Candidates() const {
        // PROG.EXE shows its catalogue time. The other two have unusable ones, 31 February and all
        // zeros, and keep the server's. A time at midnight is written as the date alone. Sizes are
        // always the server's.
        const std::string& pf = state.ProgramFolder;
        return {"PROG.EXE=12,PROG.EXE," + pf + ",\"15/03/2024 08:30:00\",1000",
                "REPORT.DLL=13,REPORT.DLL," + pf + "Report/,03/03/2026,2000",
                "SUB.DLL=16,SUB.DLL," + pf + ",02/01/2026,5"};
    }
};

} // namespace

TEST_F(ProgramCatalogTest, CatalogueLineFields) {
    const std::string& pf = state.ProgramFolder;
    // An Id that is not a number becomes -1, while -3 is kept as it is. Group numbers are unsigned
    // 32-bit: -1 reads as 4294967295, and anything too large stops at that same value instead of
    // wrapping round.
    struct Case {
        const char* line;
        int32_t id;
        const char* fileName;
        std::string folder;
        uint32_t groups, subGroups, prvGroups;
    } cases[] = {
        {"12:x:20240315083000:PROG.EXE:.:", 12, "PROG.EXE", pf, 5, 0, 0},
        {"abc:x:20240315083000:A.DLL:Report\\:2.0.4", -1, "A.DLL", pf + "Report/", 2, 0, 4},
        {"7:x:2024:B.DLL:.:0.x", 7, "B.DLL", pf, 0, 0, 0},
        {"-3", -3, "", "", 5, 0, 0},
        {"8:x:2024:C.DLL:.:2147483648.4294967295.-1", 8, "C.DLL", pf, 2147483648u, 4294967295u, 4294967295u},
        {"9:x:2024:D.DLL:.:4294967296.99999999999.+0004", 9, "D.DLL", pf, 4294967295u, 4294967295u, 4},
    };
    for (const Case& c : cases) {
        // The last argument, 5, is the first group for a line whose groups field is empty or
        // absent. A field that is there replaces it even with zero: "0.x" gives 0, 0, 0. A line
        // without a folder has no LocalFolder, compared here as an empty string.
        CatalogLine line = DecodeCatalogLine(c.line, pf, 5);
        EXPECT_EQ(line.Id, c.id) << c.line;
        EXPECT_EQ(line.FileName, c.fileName) << c.line;
        EXPECT_EQ(line.LocalFolder.value_or(""), c.folder) << c.line;
        EXPECT_EQ(line.Groups, c.groups) << c.line;
        EXPECT_EQ(line.SubGroups, c.subGroups) << c.line;
        EXPECT_EQ(line.PrvGroups, c.prvGroups) << c.line;
    }
}

TEST_F(ProgramCatalogTest, CatalogueTimeStampsCountOnlyWhenTheyFormAValidDate) {
    // Date and time parts are treated differently. A month of "+3" voids the whole stamp, but a
    // minute of "+1" or seconds of "xx" count as zero, as do missing ones. A time part that is a
    // number out of range, such as hour 25, voids it again.
    struct Case {
        const char* stamp;
        std::optional<TDateTime> expected;
    } cases[] = {
        {"20240315083000", At(2024, 3, 15, 8, 30, 0)},
        {"2024031508", At(2024, 3, 15, 8, 0, 0)},
        {"202403150830xx", At(2024, 3, 15, 8, 30, 0)},
        {"2024+315083000", std::nullopt},
        {"2024031508+130", At(2024, 3, 15, 8, 0, 30)},
        {"20240229235959", At(2024, 2, 29, 23, 59, 59)},
        {"20240231120000", std::nullopt},
        {"00000000000000", std::nullopt},
        {"20241315000000", std::nullopt},
        {"20240315250000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string text = std::string("1:x:") + c.stamp + ":A.DLL:.:";
        EXPECT_EQ(CatalogTimeStamp(DecodeCatalogLine(text, state.ProgramFolder, 0)), c.expected) << c.stamp;
    }
}

// Folders from the catalogue change where files are written: only folders inside the program
// folder are taken.
TEST_F(ProgramCatalogTest, LocalFoldersStayInsideTheProgramFolder) {
    const std::string pf = "/opt/velmar/";
    // Both kinds of slash separate parts; empty parts and "." vanish, and the result ends in one
    // slash, so ".\Report\\Sub\" becomes "Report/Sub/". An empty field, a leading slash, a drive
    // letter or a ".." gives no folder at all.
    struct Case {
        const char* field;
        std::optional<std::string> folder;
    } cases[] = {
        {".", pf},
        {"Report\\", pf + "Report/"},
        {"Report", pf + "Report/"},
        {".\\Report\\\\Sub\\", pf + "Report/Sub/"},
        {"Report/Sub", pf + "Report/Sub/"},
        {"", std::nullopt},
        {"\\", std::nullopt},
        {"\\Velmar\\", std::nullopt},
        {"/etc", std::nullopt},
        {"C:\\Velmar", std::nullopt},
        {"..\\Other", std::nullopt},
        {"Report\\..\\..\\x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CatalogLocalFolder(c.field, pf), c.folder) << c.field;
}

TEST_F(ProgramCatalogTest, AdmissionNeedsEveryRequiredBitInstalled) {
    // Each required number must lie wholly within the installed one at the same position, here 5,
    // 6, 0. So 4 passes against 5, and 0.1.0 fails because 6 lacks bit 1. 4294967296 must be
    // refused: wrapped to 0 it would require nothing and be admitted everywhere.
    struct Case {
        const char* groups;
        bool admitted;
    } cases[] = {
        {"", true},
        {"5.0.0", true},
        {"4.0.0", true},
        {"2.0.0", false},
        {"0.4.0", true},
        {"0.1.0", false},
        {"0.0.1", false},
        {"0.0.0", true},
        {"2147483648.0.0", false},
        {"4294967295.0.0", false},
        {"4294967296.0.0", false},
    };
    for (const Case& c : cases) {
        std::string text = std::string("1:x:20240101000000:A.DLL:.:") + c.groups;
        EXPECT_EQ(AdmitsInstallation(DecodeCatalogLine(text, state.ProgramFolder, 5), installed), c.admitted)
            << c.groups;
    }
    // The same top bit refused above is admitted once it is installed, so it counts as an ordinary
    // group and not as a sign.
    TNolvoReg highGroup{0x80000005u, 0, 0};
    EXPECT_TRUE(AdmitsInstallation(DecodeCatalogLine("1:x:2024:A.DLL:.:2147483648.0.0", "/opt/velmar/", 5),
                                   highGroup));
}

TEST_F(MixedCatalogueTest, KeepsTheAdmittedFilesOfTheServerWithTheirCatalogueFields) {
    EXPECT_TRUE(Match(catalogue));
    EXPECT_EQ(Lines(), Candidates());
    EXPECT_EQ(Logged(),
              std::vector<std::string>{
                  "Programma [MISSING.EXE] presente nel file di directory, ma non trovato sul server!"});
    EXPECT_EQ(listing.IndexOfName("sub.dll"), 2) << "the rebuilt list is indexed by name";
}

TEST_F(MixedCatalogueTest, DebugModeReportsEveryStep) {
    state.DebugMode = true;
    EXPECT_TRUE(Match(catalogue));
    const std::string& pf = state.ProgramFolder;
    std::vector<std::string> candidates = Candidates();
    // The order is part of the check. A line is reported as decoded, then as missing, then as
    // excluded, so MISSING.EXE is called excluded although 5:0:0 fits 5:6:0. The note on OLD.EXE
    // appears only in debug mode, after all lines, and the candidates form one message joined by
    // line breaks.
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{
                  "DEBUG: PROG.EXE->" + pf + "(5:0:0)",
                  "DEBUG: report.dll->" + pf + "Report/(1:4:0)",
                  "DEBUG: MISSING.EXE->" + pf + "(5:0:0)",
                  "Programma [MISSING.EXE] presente nel file di directory, ma non trovato sul server!",
                  "DEBUG: Programma [MISSING.EXE] escluso: gruppi richiesti 5:0:0, gruppi installati 5:6:0",
                  "DEBUG: EXCL.DLL->" + pf + "(2:0:0)",
                  "DEBUG: Programma [EXCL.DLL] escluso: gruppi richiesti 2:0:0, gruppi installati 5:6:0",
                  "DEBUG: SUB.DLL->" + pf + "(0:4:0)",
                  "Programma [OLD.EXE] presente sul server ma non previsto nel file di directory (probabile "
                  "programma obsoleto)",
                  "File potenzialmente scaricabili:",
                  candidates[0] + "\r\n" + candidates[1] + "\r\n" + candidates[2],
              }));
}

TEST_F(ProgramCatalogTest, LaterLinesForTheSameFileRewriteOrDropIt) {
    AddServerFile("A.DLL", At(2026, 1, 1), 1);
    AddServerFile("B.DLL", At(2026, 1, 1), 2);
    AddServerFile("C.DLL", At(2026, 1, 1), 3);
    AddServerFile("D.DLL", At(2026, 1, 1), 4);
    EXPECT_TRUE(Match({
        "1:x:20240101000000:A.DLL:.:1.0.0",
        "2:x:20240202000000:a.dll:Report:1.0.0", // the last admitted line wins
        "3:x:20240101000000:B.DLL:.:1.0.0",
        "4:x:20240101000000:B.DLL:.:2.0.0", // not admitted: drops the file
        "5:x:20240101000000:B.DLL:.:1.0.0", // the file is gone by now
        "6:x:20240101000000:C.DLL:.:",
        "x:x:20240101000000:C.DLL:.:", // admitted without an Id: dropped at the end
        "7:x:20240101000000:D.DLL:.:1.0.0",
        "8:x:20240101000000:D.DLL:..\\Other:1.0.0", // refused: drops the file as well
    }));
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"A.DLL=2,A.DLL," + state.ProgramFolder + "Report/,02/02/2024,1"});
    // Only two lines leave a message: the fifth, whose file the fourth had already removed, and
    // the refused eighth. Dropping a file for its groups or for a missing Id is silent outside
    // debug mode.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "Programma [B.DLL] presente nel file di directory, ma non trovato sul server!",
                            "Riga del catalogo ignorata, nome o cartella locale non ammessi: "
                            "\"8:x:20240101000000:D.DLL:..\\Other:1.0.0\""}));
}

TEST_F(ProgramCatalogTest, LinesThatWouldWriteOutsideTheProgramFolderAreRefused) {
    AddServerFile("PROG.EXE", At(2026, 1, 1), 1);
    // The server offers a file called ".." so that the fifth line is refused for its name and not
    // reported as missing.
    AddServerFile("..", At(2026, 1, 1), 1);
    std::vector<std::string> catalogue = {
        "1:x:20240101000000:PROG.EXE:C:\\Velmar\\:1.0.0",
        "2:x:20240101000000:PROG.EXE:..\\Other\\:",
        "3:x:20240101000000:PROG.EXE:",
        "4:x:20240101000000:PROG.EXE:\\:",
        "5:x:20240101000000:..:.:",
    };
    EXPECT_TRUE(Match(catalogue));
    EXPECT_EQ(listing.Count(), 0u) << "no line claimed the files";
    std::vector<std::string> expected;
    for (const std::string& line : catalogue)
        expected.push_back("Riga del catalogo ignorata, nome o cartella locale non ammessi: \"" + line +
                           "\"");
    EXPECT_EQ(Logged(), expected);
}

TEST_F(ProgramCatalogTest, AStoppedRunLeavesTheListingAlone) {
    AddServerFile("PROG.EXE", At(2026, 1, 1), 1);
    std::vector<std::string> before = Lines();
    // Each flag is raised alone and lowered again, so either one must be enough to stop the match.
    for (bool* flag : {&state.AbortRequested, &state.ConnectionFailed}) {
        *flag = true;
        // The catalogue names a file the server lacks and omits the one it has. A match that went
        // on would therefore both empty the listing and log a message, and the checks would see
        // it.
        EXPECT_FALSE(Match({"1:x:20240101000000:OTHER.EXE:.:"}));
        EXPECT_EQ(Lines(), before);
        *flag = false;
    }
    EXPECT_TRUE(Logged().empty());
}
