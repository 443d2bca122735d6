/*
 * Runs the collection of update notes from end to end against a sandbox update server and real
 * databases, then checks the note parsing and the history file on their own. A fixture test
 * publishes note files straight into the server's folder, sets the published level and calls
 * Collect, which verifies the release before it gathers the notes. Results are then read from
 * three places: the page kept in the wizard state, the page file on disk and what the view
 * recorded. Notes must be published before Collect, because the verification covers them too. The
 * last three tests need neither the server nor a database.
 */
#include "database/UpdateNotes.h"
#include "common/TextFiles.h"
#include "database/DatabaseFixture.h"
#include "database/Levels.h"
#include "database/NoteFile.h"
#include "platform/FtpClient.h"
#include "platform/PageLoader.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "server/ServerLayout.h"
#include "support/SandboxSettings.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"

#include <fstream>
#include <memory>

namespace {

// Reads in binary, so that CR LF and Windows-1252 bytes reach the comparison unchanged. A file
// that cannot be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Converts nothing: the caller passes bytes already in Windows-1252, such as \xe0 for "à". The
// temporary stream is closed at the end of the statement, so the file is complete before the next
// step reads it.
void WriteCp1252(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Looks for the text inside single lines; a text split over two lines is not found.
bool Holds(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The notes collection against the sandbox update server and real databases.
struct UpdateNotesTest : DatabaseFixture {
    // The settings come first and the connection last: the members are built before this body
    // runs, when the sandbox's settings are not yet in the wizard state.
    UpdateNotesTest() {
        UseSandbox(wizardState.Deploy, sandbox);
        wizardState.Deploy.ProductCode = wizardState.ProductCode = "AB-12";
        // The keys are mask values, not positions: 1, 2 and 4 are single bits. A mask that
        // combines bits, such as 6, equals no key and so has no name, while 0 has the name "-".
        wizardState.GroupNames = NameValueList({"0=-", "1=Contabilità", "2=Magazzino", "4=Paghe"});
        wizardState.SubGroupNames = NameValueList({"4=Cespiti"});
        // 7 is 1 + 2 + 4, all the groups named above, so a test that keeps these masks loses no
        // note for its group.
        masks.InstalledGroups = 7;
        masks.InstalledSubGroups = 4;
        view.checked["cbPassiveMode"] = true;
        page =
            std::make_unique<platform::PageLoader>(platform::PageTrust{wizardState.Deploy.TrustedCaFile, {}});
        ftp.DoConnectFTP();
    }
    // Writes into the server's own folder on disk, without FTP, and replaces a sample note of the
    // same name.
    void PublishNote(const std::string& name, const std::string& bytes) const {
        WriteCp1252(sandbox.LocalPath(std::string(kServerNotesFolder) + "/" + name), bytes);
    }
    FetchContext Fetch() { return {state, wizardState, view, log, ftp, *page, clock, formats}; }
    // The default readiness pass takes the lowest notes level from the databases of the selected
    // aliases. A test that needs no database passes a function that returns the level itself.
    bool Collect(const ReadinessPass& readiness = ReadLowestNotesLevel) {
        // The server check verifies the release, notes published by the test included, first.
        EXPECT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
        VerifyRelease({state, wizardState, log, ftp, registry, clock});
        DatabaseContext database = Database();
        FetchContext fetch = Fetch();
        return CollectUpdateNotes({database, fetch, masks}, readiness);
    }
    // Goes through ReadTextLines rather than Read, so that the Windows-1252 file can be compared
    // with the UTF-8 lines kept in memory.
    std::vector<std::string> PageLines() const {
        std::vector<std::string> lines;
        EXPECT_TRUE(ReadTextLines(NotesPageFile(state), lines));
        return lines;
    }

    UpdateServerSandbox sandbox{UpdateServerSandbox::Options{}};
    // Members are built in the order of declaration: the store must precede the registry made from
    // it, and the client the session that uses it.
    platform::SettingsStore store{dir.File("user.reg"), dir.File("system.reg")};
    Registry registry{store};
    TNolvoReg masks;
    platform::FtpClient client;
    FtpSession ftp{{state, wizardState, view, log, client}};
    // A pointer, because the loader needs the CA file from the deployment settings, which are
    // filled in only in the constructor's body.
    std::unique_ptr<platform::PageLoader> page;
};

} // namespace

TEST_F(UpdateNotesTest, TheNotesBetweenTheLowestAndThePublishedLevelAreFetchedAndShown) {
    // The lower of the two levels, 35, sets the start: notes above 35 and up to the published 42
    // are wanted, that is 36 to 42.
    TestDatabase at40({.notesLevel = 40});
    TestDatabase at35({.notesLevel = 35});
    WriteAliases({{"DITTA1", at40.Path()}, {"DITTA2", at35.Path()}});
    wizardState.UpdateAliases = {"DITTA1", "DITTA2"};
    state.PublishedNotesLevel = 42;
    // The notes below replace 36 to 42, so this plain text stays only in 35, 43, 44 and 45. All
    // four lie outside the range, and a "Nota" line on the page would mean a wrong bound.
    for (int level = 35; level <= 45; ++level)
        PublishNote("0000" + std::to_string(level) + ".txt",
                    "x|1:0:0|20240315|*|\r\n<b>Nota " + std::to_string(level) + "</b>\r\n");
    PublishNote("000036.txt", "x|1:0:0|20240315|F|\r\nDizionario\r\n");
    // Groups 6 is 2 + 4 and subgroup 4 is installed, and AB-12 is among the products, so the note
    // applies even though its group mask has no name.
    PublishNote("000037.txt", "x|6:4:0|20240316|C|AB-12, CD-34\r\nComuni \xe0 posto\r\n");
    PublishNote("000038.txt", "x|0:0:0|20240317|+|\r\n<p>Leggere <i>subito</i></p>\r\n");
    // Downloaded like the others, but left off the page because its product list lacks AB-12.
    PublishNote("000039.txt", "x|1:0:0|20240318|*|ZZ-99\r\nAltro prodotto\r\n");
    // An empty file is fetched too, and adds no section to the page.
    PublishNote("000040.txt", "");
    // Without a date and a category the heading keeps the bare slashes, "(//)", and the category
    // line falls back to "Aggiornamento...".
    PublishNote("000041.txt", "x|1\r\nIntestazione corta\r\n");
    // Four characters fill only the year, giving "(//2024)". Category N adds no category line at
    // all, unlike a missing category.
    PublishNote("000042.txt", "x|1:0:0|2024|N|\r\nData corta\r\n");

    ASSERT_TRUE(Collect());

    // The bounds are tested on the downloaded files, since 39 and 40 are fetched without leaving a
    // trace on the page.
    for (int level = 35; level <= 45; ++level) {
        bool fetched = std::filesystem::exists(NotesFolder(state) + "0000" + std::to_string(level) + ".txt");
        EXPECT_EQ(fetched, level >= 36 && level <= 42) << level;
    }
    EXPECT_FALSE(std::filesystem::exists(NotesFolder(state) + "000001.txt"))
        << "the sample's notes are older";
    EXPECT_EQ(view.labels["lbConnessioneInfo"], "Scaricamento descrizione aggiornamenti");
    EXPECT_EQ(view.notesPage, NotesPageFile(state));
    EXPECT_EQ(PageLines(), wizardState.NotesPage) << "the page shown is the page built";

    const std::string blue = "<p style=\"background-color: #0000FF; margin-top: 10; margin-bottom: 0\"><font "
                             "face=\"Trebuchet MS\" color=\"#FFFFFF\"><b>";
    const std::string category =
        "<p style=\"margin-top: 0; margin-bottom: 0\"><font face=\"Trebuchet MS\" color=\"#";
    const std::string body = "<p style=\"margin-top: 0; margin-bottom: 0\"><font face=\"Trebuchet MS\" "
                             "color=\"#000000\">";
    // Sections follow the levels upwards: 36, 37, 38, 41, 42. Each has its heading, a category
    // line if there is one, the body and an empty line.
    std::vector<std::string> expected = {
        "<html><head><title>Elenco degli aggiornamenti</title></head><body>",
        "<p style=\"background-color: #800000\"><font face=\"Trebuchet MS\" color=\"#FFFFFF\" size=4><b>"
        "Aggiornamenti disponibili al " +
            formats.ShortDate(LocalDateTime(clock.now)) + "</b></font></p>",
        blue + "Contabilità (15/03/2024)</b></font></p>",
        category + "000000\"><b><u>Aggiornamento dizionario dei campi</u></b></font></p>",
        body,
        "Dizionario",
        "</font></p>",
        "",
        // A mask of two bits has no name.
        blue + " - Cespiti (16/03/2024)</b></font></p>",
        category + "000000\"><b><u>Aggiornamento tabelle comuni e province</u></b></font></p>",
        body,
        "Comuni à posto",
        "</font></p>",
        "",
        blue + "- (17/03/2024)</b></font></p>",
        category + "000000\"><b><u>COMUNICAZIONE IMPORTANTE</u></b></font></p>",
        body,
        "<p>Leggere <i>subito</i></p>",
        "</font></p>",
        "",
        blue + "Contabilità (//)</b></font></p>",
        category + "000000\"><b><u>Aggiornamento...</u></b></font></p>",
        body,
        "Intestazione corta",
        "</font></p>",
        "",
        blue + "Contabilità (//2024)</b></font></p>",
        body,
        "Data corta",
        "</font></p>",
        "",
        "</body></html>",
    };
    EXPECT_EQ(wizardState.NotesPage, expected);
    EXPECT_TRUE(view.IsChecked("cbSYTC"));
    EXPECT_TRUE(view.IsChecked("cbTabComuni"));
    EXPECT_EQ(view.communications, std::vector<std::string>{NotesPageFile(state)});
    EXPECT_EQ(Read(NotesPageFile(state)).find("Avviso importante"), std::string::npos)
        << "the communication page is gone, the notes page took its place";
    EXPECT_NE(Read(NotesPageFile(state)).find("Comuni \xe0 posto\r\n"), std::string::npos)
        << "Windows-1252, CR LF";
    // Both databases could be read, so both aliases stay selected.
    EXPECT_EQ(wizardState.UpdateAliases, (std::vector<std::string>{"DITTA1", "DITTA2"}));
}

// A date field that reads as markup ("<!--" would hide every later note) shows as text.
TEST_F(UpdateNotesTest, TheHeadersTextIsEscapedInThePage) {
    TestDatabase at40({.notesLevel = 40});
    WriteAliases({{"DITTA1", at40.Path()}});
    wizardState.UpdateAliases = {"DITTA1"};
    state.PublishedNotesLevel = 42;
    // The date is cut by position: the first four characters are the year, the next two the month,
    // the last two the day. "<!--0315" therefore gives "15/03/<!--", which must be escaped.
    PublishNote("000041.txt", "x|1:0:0|<!--0315|*|\r\nNota 41\r\n");
    // Here the month is &" and the day is '>, so that the quotes, the ampersand and the closing
    // bracket are each tested.
    PublishNote("000042.txt", "x|1:0:0|2024&\"'>|*|\r\nNota 42\r\n");
    ASSERT_TRUE(Collect());
    const std::string blue = "<p style=\"background-color: #0000FF; margin-top: 10; margin-bottom: 0\"><font "
                             "face=\"Trebuchet MS\" color=\"#FFFFFF\"><b>";
    const std::vector<std::string>& page = wizardState.NotesPage;
    EXPECT_NE(std::find(page.begin(), page.end(), blue + "Contabilità (15/03/&lt;!--)</b></font></p>"),
              page.end());
    EXPECT_NE(
        std::find(page.begin(), page.end(), blue + "Contabilità (&#39;&gt;/&amp;&quot;/2024)</b></font></p>"),
        page.end());
}

TEST_F(UpdateNotesTest, WithNoReadableDatabaseNothingIsSelected) {
    WriteAliases({{"SPARITO", dir.File("sparito.fdb")}});
    wizardState.UpdateAliases = {"SPARITO"};
    state.PublishedNotesLevel = 9;
    // Yes tries the database again, no gives it up, hence two questions for one alias.
    view.answers[Question::DatabaseUnavailable] = {true, false};

    ASSERT_TRUE(Collect());

    EXPECT_EQ(view.questionsAsked.size(), 2u) << "asked again after a yes";
    EXPECT_EQ(view.questionsAsked[0], "Il database \"SPARITO\" non è disponibile.\r\nProvo di nuovo?");
    // The alias given up is removed from the selection, yet the collection as a whole still
    // succeeds.
    EXPECT_TRUE(wizardState.UpdateAliases.empty());
    EXPECT_TRUE(Holds(view.resultLines, "Il database \"SPARITO\" non è disponibile"));
    EXPECT_EQ(wizardState.NotesListing.Count(), 0u);
    // Stops the test here if the page is shorter, as the lines below index into it.
    ASSERT_EQ(wizardState.NotesPage.size(), 4u);
    EXPECT_NE(wizardState.NotesPage[2].find("Anche se non ci sono aggiornamenti importanti"),
              std::string::npos);
    EXPECT_EQ(wizardState.NotesPage[3], "</body></html>");
}

TEST_F(UpdateNotesTest, TheSampleReleaseShowsEachCategoryAndNotTheOtherProductsNote) {
    state.PublishedNotesLevel = 9;
    // Group 1, subgroup 4 and no private group. With a lowest level of 0, the sample notes from 1
    // to 9 are all in range.
    masks = {1, 4, 0};
    ASSERT_TRUE(Collect([](const NotesContext&) { return 0; }));
    const std::vector<std::string>& page = wizardState.NotesPage;
    for (const char* line : {"Novità", "Aggiornamento importante", "Aggiornamento help in linea",
                             "Aggiornamento dizionario dei campi", "Aggiornamento tabelle comuni e province",
                             "COMUNICAZIONE IMPORTANTE"})
        EXPECT_TRUE(Holds(page, std::string("<b><u>") + line + "</u></b>")) << line;
    EXPECT_FALSE(Holds(page, "Magazzino")) << "group 2 is not installed";
    EXPECT_FALSE(Holds(page, "altro prodotto"));
    EXPECT_EQ(view.communications.size(), 1u);
}

TEST_F(UpdateNotesTest, AStoppedListingEndsWithoutAPage) {
    state.PublishedNotesLevel = 9;
    // The stop is raised from inside the run, when the view pumps, as a user's click would arrive.
    view.onPump = [this] { state.AbortRequested = true; };
    EXPECT_FALSE(Collect([](const NotesContext&) { return 0; }));
    EXPECT_EQ(view.notesPage, "");
}

TEST(NoteFileTest, HeaderFieldsAndTheirGaps) {
    struct Case {
        const char* line;
        uint32_t groups, subGroups, privateGroups;
        const char* date;
        const char* category;
        std::vector<std::string> products;
    };
    // Masks are unsigned 32-bit numbers, at most 4294967295. A part that is no number, is negative
    // or is too large, like 99999999999, becomes 0 instead of wrapping round, and missing fields
    // stay empty.
    for (const Case& c : {
             Case{"1|6:4:2|20240315|!|AB-12, CD-34", 6, 4, 2, "20240315", "!", {"AB-12", "CD-34"}},
             Case{"1|6", 6, 0, 0, "", "", {}},
             Case{"1|x:-1:99999999999|20240315|*|", 0, 0, 0, "20240315", "*", {}},
             Case{"", 0, 0, 0, "", "", {}},
         }) {
        NoteHeader header = ReadNoteHeader(c.line);
        EXPECT_EQ(header.groups, c.groups) << c.line;
        EXPECT_EQ(header.subGroups, c.subGroups) << c.line;
        EXPECT_EQ(header.privateGroups, c.privateGroups) << c.line;
        EXPECT_EQ(header.date, c.date) << c.line;
        EXPECT_EQ(header.category, c.category) << c.line;
        EXPECT_EQ(header.productCodes, c.products) << c.line;
    }
    EXPECT_EQ(NoteDateText("20240315"), "15/03/2024");
    // The missing day leaves its place empty and the slashes stay.
    EXPECT_EQ(NoteDateText("202403"), "/03/2024");
    EXPECT_EQ(FileNameLevel("000037.txt"), 37);
    // A name without a number gives level 0, not an error.
    EXPECT_EQ(FileNameLevel("LEGGIMI.TXT"), 0);
}

TEST(NoteFileTest, ANoteIsForThisInstallationWhenItsProductAndEveryMaskBitMatch) {
    struct Case {
        uint32_t groups, subGroups, privateGroups;
        std::vector<std::string> products;
        TNolvoReg installed;
        bool applies;
    };
    // Each bit the note asks for must be installed: 6 (4 + 2) fits in 7 but not in 5 (4 + 1),
    // where bit 2 is missing. A zero mask asks for nothing. An empty product list suits any
    // product; otherwise one code must match, whatever its case.
    for (const Case& c : {
             Case{6, 0, 0, {}, {7, 0, 0}, true},
             Case{6, 0, 0, {}, {5, 0, 0}, false},
             Case{0, 0, 0, {}, {0, 0, 0}, true},
             Case{0, 4, 0, {}, {1, 3, 0}, false},
             Case{0, 0, 8, {}, {1, 0, 8}, true},
             Case{0, 0, 0, {"ZZ-99"}, {7, 0, 0}, false},
             Case{0, 0, 0, {"ZZ-99", "ab-12"}, {7, 0, 0}, true},
         }) {
        NoteHeader header{c.groups, c.subGroups, c.privateGroups, "", "*", c.products};
        EXPECT_EQ(NoteApplies(header, c.installed, "AB-12"), c.applies)
            << c.groups << ":" << c.subGroups << ":" << c.privateGroups;
    }
}

TEST_F(DatabaseFixture, TheHistoryPageTakesTheNewNotesAfterTheOldOnes) {
    const std::string head = "<html><head><title>Elenco degli aggiornamenti</title></head><body>";
    std::vector<std::string> notesPage = {head, "nuova", "</body></html>"};
    SaveNotesHistory(state, notesPage);
    EXPECT_EQ(Read(NotesHistoryFile(state)), head + "\r\nnuova\r\n</body></html>\r\n")
        << "created when missing";

    std::vector<std::string> newer = {head, "più nuova", "</body></html>"};
    // The call also changes its argument: afterwards it holds the whole history, not just the new
    // page.
    SaveNotesHistory(state, newer);
    // The new page goes in whole, before the last line of the old file. Its own head and closing
    // line come with it, so the head appears twice and two closing lines end the file.
    std::vector<std::string> expected = {head,        "nuova",          head,
                                         "più nuova", "</body></html>", "</body></html>"};
    EXPECT_EQ(newer, expected);
    std::vector<std::string> written;
    EXPECT_TRUE(ReadTextLines(NotesHistoryFile(state), written));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.front(), head);
    EXPECT_EQ(written.back(), "</body></html>");
}
