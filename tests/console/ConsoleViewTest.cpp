/*
 * Drives a ConsoleView through the calls an update makes and compares what it printed, what it
 * answered and how it ended the run. Output goes to temporary files, a pipe or a pseudo-terminal
 * that the tests read back, and the end-of-run callback throws ProcessEnded so that an exit
 * becomes a value to compare. Time comes from a FakeClock whose tick the tests move by hand or
 * watch, so waits, timeouts and transfer speeds have exact figures. The ConsoleAnswers tests work
 * on the option texts alone: taking them out of the parameters, expanding options files, turning
 * them into one text and parsing it. Within a test the order of calls matters, because retry
 * counts, timer and output carry over from one call to the next.
 */
#include "console/ConsoleView.h"
#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "common/UpdateLog.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A console view printing into files the test reads back; ending the run raises ProcessEnded.
struct ConsoleFixture : ::testing::Test {
    // TEST_F builds the fixture without arguments, so a test starts with no choices made and calls
    // Make for its own. The clock and the two streams are set by their member initializers before
    // this body runs, which Make relies on.
    explicit ConsoleFixture(const std::string& answers = "") { Make(answers); }
    ~ConsoleFixture() override {
        // The view was handed both streams, so it has to go while they are still open.
        view.reset();
        std::fclose(out);
        std::fclose(err);
    }
    // Replaces the view, and with it the retries already used up, but keeps the clock and the
    // streams: what an earlier view printed is still there for Read.
    void Make(const std::string& answers) {
        view.reset();
        // Throwing from the callback unwinds out of the view's call, so nothing after the point
        // where the run would end is carried out.
        view = std::make_unique<ConsoleView>(ConsoleAnswers::Parse(answers), clock, out, err,
                                             [](int code) { throw ProcessEnded{code}; });
    }
    // Returns all that the stream has received since it was opened, not just the news since the
    // last Read. The loop runs until fread meets the end of the file, which leaves the position at
    // the end and lets the view go on writing after it.
    std::string Read(std::FILE* stream) {
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, got);
        return text;
    }
    // The exit code the call ended the run with; -1 when it returned.
    static int EndOf(const std::function<void()>& call) {
        // Only ProcessEnded is turned into a value; another exception passes through to the test
        // framework and fails the test.
        try {
            call();
        } catch (const ProcessEnded& ended) {
            return ended.exitCode;
        }
        // Outside the exit codes these tests expect, 1 and 2, so a call that returned can't be
        // mistaken for an ended run.
        return -1;
    }

    // Shared with the view: adding to tick is how a test lets time pass for it, and the view's own
    // waits show up as a larger tick.
    FakeClock clock;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::unique_ptr<ConsoleView> view;
};

// Counts the places where the part begins, overlapping ones included, since the search goes on one
// character after each match: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST_F(ConsoleFixture, AScriptedFlowPrintsItsLogLinesAndIsAnsweredFromTheChoices) {
    // Three kinds of choice: a plain confirmation, a question with a number of retries, and an
    // optional piece of work that is simply switched on.
    Make("backup-confirmed,retry=2,tabcomuni");
    TempDir dir;
    GlobalState state;
    state.ProgramFolder = dir.Path() + "/";
    // Hides the fixture's clock of the same name: the log is given this one, while the view keeps
    // the fixture's. Nothing moves it, and the time stamp looked for below is the first day of
    // 1970.
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, *view, clock, formats);

    view->SetHeader("Connessione", "Attendere qualche istante.");
    log.LogMessage("Connessione al server in corso");
    EXPECT_EQ(view->ShowBackupMemorandum(), DialogResult::Ok);
    view->SetLabel("lbOp", "Aggiornamento dei programmi");
    // The view counts the answers it gives to the same question. With retry=2 the first two calls
    // give Yes and use up the count, so the third gives No; another call placed before these would
    // shift the result.
    EXPECT_TRUE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"));
    EXPECT_TRUE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"));
    EXPECT_FALSE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"))
        << "two retries, then No";
    // The tabcomuni choice is asked for by the name of its check box. A box whose option was not
    // given counts as not chosen, and asking does not end the run.
    EXPECT_TRUE(view->Answers().OptionalChosen("cbTabComuni"));
    EXPECT_FALSE(view->Answers().OptionalChosen("cbSYTC"));

    std::string printed = Read(out);
    EXPECT_NE(printed.find("== Connessione =="), std::string::npos) << printed;
    EXPECT_NE(printed.find("01/01/1970"), std::string::npos) << "the log line with its time stamp";
    EXPECT_NE(printed.find("Connessione al server in corso"), std::string::npos);
    EXPECT_NE(printed.find("> Aggiornamento dei programmi"), std::string::npos);
    // The answer is printed beside the question, so the output shows what was decided without
    // anyone at the keyboard.
    EXPECT_NE(printed.find("Riprovo? -> No"), std::string::npos);
}

// Nobody can be asked, so a missing choice ends the run with code 2 and the error stream names the
// option to add. The same view serves all four cases, each ending by an exception out of the call.
TEST_F(ConsoleFixture, AQuestionWithNoChoiceEndsTheRunNamingTheOption) {
    struct Case {
        std::function<void(ConsoleView&)> ask;
        const char* option;
    } cases[] = {
        {[](ConsoleView& v) { v.ShowBackupMemorandum(); }, "--backup-confirmed"},
        {[](ConsoleView& v) { v.ShowDaysGoneDisclaimer("15/03/2023"); }, "--accept-long-update"},
        {[](ConsoleView& v) {
             v.Ask(Question::DatabaseUnavailable, QuestionStyle::Confirmation, "Provo di nuovo?");
         },
         "--database-retry"},
        {[](ConsoleView& v) {
             v.ShowLoggedOnUsers(
                 {}, [] {}, [] {});
         },
         "--logged-users=ignore|retry[:N]|abort"},
    };
    // Read gives the whole error stream so far, so each case needs an option text of its own, as
    // these four have; a repeated one would be found in an earlier message.
    for (const Case& c : cases) {
        EXPECT_EQ(EndOf([&] { c.ask(*view); }), 2) << c.option;
        EXPECT_NE(Read(err).find(c.option), std::string::npos) << c.option;
    }
}

TEST(ConsoleAnswers, KnowsItsOptionsAndTheirValues) {
    // A retry count may be left out for logged-users, as in "logged-users=retry", and pending-file
    // is accepted together with plan.
    for (const char* good :
         {"backup-confirmed,retry=no,database-retry=3,logged-users=ignore",
          "logged-users=retry,close-request,force-close", "logged-users=retry:5,ignore-busy", "passive",
          "active,logged-users=abort", "locked-files=retry:2",
          "plan,pending-file=/var/lib/rinnovo/pending.json", "ignore-rollout,backup-confirmed"})
        EXPECT_NO_THROW(ConsoleAnswers::Parse(good)) << good;
    // Each text breaks one rule: a misspelt name, a value missing or not among the accepted ones,
    // a value given to a plain switch, a colon without a number after it, or two options that
    // exclude each other. The pending-file cases show that it needs plan, an absolute path and a
    // file name at the end. An options-file entry is refused here because ExpandOptionsFiles has
    // to replace it before Parse sees the list.
    for (const char* bad : {"backup-confirmd",
                            "retry=maybe",
                            "retry",
                            "backup-confirmed=yes",
                            "locked-files=keep",
                            "locked-files=retry:",
                            "locked-files=retry:due",
                            "locked-files=retry3",
                            "logged-users=retry:",
                            "logged-users=retry:x",
                            "logged-users=again",
                            "close-request=1",
                            "passive,active",
                            "ignore-busy=yes",
                            "pending-file=/var/lib/rinnovo/pending.json",
                            "plan,pending-file=pending.json",
                            "plan,pending-file=/var/lib/rinnovo/",
                            "plan,pending-file",
                            "ignore-rollout=yes",
                            "rollback,plan",
                            "options-file=/etc/nolvo/rinnovo-update.conf"})
        EXPECT_THROW(ConsoleAnswers::Parse(bad), RinnovoError) << bad;
    // An empty optional means that no choice was made, which differs from an answer of No: with
    // database-retry=no the first question gives false, while the second, not mentioned, gives
    // nullopt.
    ConsoleAnswers answers = ConsoleAnswers::Parse("database-retry=no");
    EXPECT_EQ(answers.Answer(Question::DatabaseUnavailable), std::optional<bool>(false));
    EXPECT_EQ(answers.Answer(Question::ProgramStepRetry), std::nullopt);
}

// The unattended update's answers in a file of root's, one option a line: read in place of
// --options-file, refused when another user could have written them or when a line is no option.
TEST(ConsoleAnswers, AnOptionsFileGivesItsOptionsWhenOnlyRootCouldHaveWrittenIt) {
    // The accepted file mixes what the reader has to skip or trim: a comment, an empty line,
    // spaces around an option, a carriage return before the line end and an option commented out.
    // Three options are left of its six lines.
    TempDir dir;
    dir.Write("etc/rinnovo-update.conf",
              "# answers\n--backup-confirmed\n\n  --retry=2  \r\n#--force-close\n--logged-users=retry:6\n",
              0644);
    // Set outright, so that the folder's mode does not depend on the umask of whoever runs the
    // test.
    std::filesystem::permissions(dir.File("etc"), std::filesystem::perms(0755));
    // The entry stands between two others to show that the file's options take its place in the
    // list, in the file's order and without their dashes, while the neighbours stay where they
    // were.
    std::vector<std::string> options = {"console", "options-file=" + dir.File("etc/rinnovo-update.conf"),
                                        "sytc"};
    ConsoleAnswers::ExpandOptionsFiles(options);
    EXPECT_EQ(options, (std::vector<std::string>{"console", "backup-confirmed", "retry=2",
                                                 "logged-users=retry:6", "sytc"}));
    EXPECT_TRUE(ConsoleAnswers::Parse(ConsoleAnswers::ToEnvironmentText(options)).BackupConfirmed());

    // The cases run in this order on one folder and build on each other: the first removes the
    // file, the later ones write it again, and a change of the folder's mode lasts until another
    // case undoes it.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string expected;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(dir.File("etc/rinnovo-update.conf")); }, "non esiste"},
        {"writable by others", [&] { dir.Write("etc/rinnovo-update.conf", "--sytc\n", 0666); },
         "può essere modificato da altri utenti (chmod go-w"},
        {"in a folder others may write",
         [&] {
             dir.Write("etc/rinnovo-update.conf", "--sytc\n", 0644);
             std::filesystem::permissions(dir.File("etc"), std::filesystem::perms(0777));
         },
         "la cartella \"" + dir.File("etc") + "\" che lo contiene può essere modificata"},
        {"a line that is no option",
         [&] {
             // Undoes the open folder of the case before, so that the refusal is about the line
             // and not about the folder.
             std::filesystem::permissions(dir.File("etc"), std::filesystem::perms(0755));
             dir.Write("etc/rinnovo-update.conf", "--sytc\nbackup-confirmed\n", 0644);
         },
         "riga 2: attesa un'opzione sola"},
        {"two options on a line", [&] { dir.Write("etc/rinnovo-update.conf", "--sytc --tabcomuni\n", 0644); },
         "riga 1: attesa un'opzione sola"},
        {"a plan", [&] { dir.Write("etc/rinnovo-update.conf", "--plan\n", 0644); },
         "riga 1: l'opzione --plan non vale in un file delle opzioni"},
        {"a rollback", [&] { dir.Write("etc/rinnovo-update.conf", "--rollback\n", 0644); },
         "l'opzione --rollback non vale"},
        {"another options file",
         [&] { dir.Write("etc/rinnovo-update.conf", "--options-file=/etc/nolvo/other.conf\n", 0644); },
         "l'opzione --options-file non vale"},
        {"another user's",
         [&] {
             dir.Write("etc/rinnovo-update.conf", "--sytc\n", 0644);
             // When it fails, ASSERT_EQ leaves just this lambda and not the test, so the loop
             // still tries to read the file and reports that as well.
             ASSERT_EQ(chown(dir.File("etc/rinnovo-update.conf").c_str(), 65534, 65534), 0);
         },
         "appartiene a un altro utente"},
    };
    for (const Case& c : cases) {
        if (geteuid() != 0 && std::string(c.what) == "another user's")
            continue; // only root gives a file away
        c.arrange();
        // A new list for each case, because ExpandOptionsFiles changes the one it is given.
        std::vector<std::string> given = {"options-file=" + dir.File("etc/rinnovo-update.conf")};
        try {
            ConsoleAnswers::ExpandOptionsFiles(given);
            ADD_FAILURE() << c.what << ": read";
        } catch (const RinnovoError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << c.what << ": " << error.what();
            // Searching backwards from position 0 can only match at the very start, so this asks
            // whether the message begins with the file's name, whatever the reason that follows.
            EXPECT_EQ(std::string(error.what())
                          .rfind("Il file delle opzioni \"" + dir.File("etc/rinnovo-update.conf"), 0),
                      0u);
        }
    }
}

TEST(ConsoleAnswers, OptionsAreTakenOutOfTheParameters) {
    // Only entries with two dashes and a name after them are options. "-x" and a bare "--" stay
    // among the parameters, and both lists keep the order of the original.
    std::vector<std::string> parameters = {"--console", "FTPDIRECT", "--retry=no", "-x", "--"};
    std::vector<std::string> options = ConsoleAnswers::TakeOptions(parameters);
    EXPECT_EQ(options, (std::vector<std::string>{"console", "retry=no"}));
    EXPECT_EQ(parameters, (std::vector<std::string>{"FTPDIRECT", "-x", "--"}));
    // ToEnvironmentText and Parse have to agree on one format: options joined into a text must be
    // understood when that text is parsed again.
    EXPECT_EQ(ConsoleAnswers::Parse(ConsoleAnswers::ToEnvironmentText({"retry=2", "sytc"}))
                  .OptionalChosen("cbSYTC"),
              true);
}

namespace {

// Every file gets the same holder, so the cases differ only in path and number of files, and the
// printed line can be compared in full.
platform::TNetFileInfo HeldFile(const std::string& path) {
    platform::TNetFileInfo file;
    file.Path = path;
    file.UserName = "mario";
    file.Workstation = "192.168.1.20";
    file.ProgramName = "smbd";
    file.ProcessId = 4321;
    return file;
}

} // namespace

// The locked files are printed, and each choice answers as the dialog's button would; a retry
// waits before each new check and stops the update when the files are still held at the end.
TEST_F(ConsoleFixture, LockedFilesAreAnsweredFromTheChoice) {
    struct Case {
        const char* answers;
        // How many files are still held at each new check. The list may be longer than the checks
        // expected: with retry:2 and {1, 1, 0} the third check would find nothing held, but the
        // view has to give up after two and answer Abort.
        std::vector<size_t> heldAtEachCheck;
        DialogResult result;
        size_t checks;
        const char* printed;
    } cases[] = {
        {"locked-files=ignore", {1}, DialogResult::Ignore, 0, "File bloccati -> ignora (--locked-files)"},
        {"locked-files=abort", {1}, DialogResult::Abort, 0, "-> interrompi aggiornamento (--locked-files)"},
        {"locked-files=retry", {0}, DialogResult::Ok, 1, "Nessun file bloccato: l'aggiornamento prosegue."},
        {"locked-files=retry:3", {1, 0}, DialogResult::Ok, 2, "(2 di 3)"},
        {"locked-files=retry:2",
         {1, 1, 0},
         DialogResult::Abort,
         2,
         "File ancora bloccati dopo 2 controlli -> interrompi aggiornamento (--locked-files)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        // Make has to follow before anything is printed, because the view of the case before was
        // given the stream closed here.
        std::fclose(out);
        out = std::tmpfile(); // each case reads only what it printed
        Make(c.answers);
        // The wait before each check, as the clock saw it go by.
        std::vector<uint64_t> pauses;
        uint64_t previous = clock.tick;
        size_t checks = 0;
        // Stands for the program's new look at the locked files. With retry:3 and {1, 0} the first
        // check finds one file and the second none, so the answer is Ok after two of three checks.
        // One check more than the list foresees makes at() throw, which fails the test.
        auto listAgain = [&] {
            pauses.push_back(clock.tick - previous);
            previous = clock.tick;
            return std::vector<platform::TNetFileInfo>(c.heldAtEachCheck.at(checks++),
                                                       HeldFile("/opt/velmar/VELMAR.EXE"));
        };
        EXPECT_EQ(view->ShowLockedFiles(
                      {HeldFile("/opt/velmar/VELMAR.EXE"), HeldFile("/opt/velmar/Velmar.cfg")}, listAgain),
                  c.result);
        EXPECT_EQ(checks, c.checks);
        // One full pause before each check, the first included. For ignore and abort the count is
        // 0 and both lists are empty.
        EXPECT_EQ(pauses, std::vector<uint64_t>(c.checks, ConsoleView::LockedFilesPauseMs));
        std::string printed = Read(out);
        EXPECT_NE(printed.find("Alcuni files di Velmar sono bloccati:"), std::string::npos) << printed;
        EXPECT_NE(printed.find("  /opt/velmar/Velmar.cfg  mario (192.168.1.20)  (smbd, processo 4321)"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }

    // With no choice the run ends with code 2, even though the files would turn out free at the
    // next check.
    Make("");
    try {
        view->ShowLockedFiles({HeldFile("/opt/velmar/VELMAR.EXE")},
                              [] { return std::vector<platform::TNetFileInfo>{}; });
        ADD_FAILURE() << "the run went on without an answer";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.exitCode, 2);
    }
    EXPECT_NE(Read(err).find("--locked-files=ignore|abort|retry[:<n>]"), std::string::npos);
}

TEST_F(ConsoleFixture, TheTimerFiresThroughTheWizardAfterItsTimeAndOnlyWhileEnabled) {
    TempDir dir;
    // Session and view share the fixture's clock, so a single change of tick is seen by both.
    WizardHarness session{dir.Path(), clock};
    session.state.ProgramFolder = dir.Path() + "/";
    Wizard& wizard = session.MakeWizard(*view, dir.File("NolvoUpdate.EXE"), {"MIRROREXE"});
    // The timer acts through the wizard, so the view has to know it before the first Pump.
    view->SetWizard(&wizard);

    view->SetTimeoutTimerEnabled(true);
    // One millisecond short of the interval: Pump looks at the clock and returns without firing.
    clock.tick += ConsoleView::kTimeoutMs - 1;
    EXPECT_EQ(EndOf([&] { view->Pump(); }), -1) << "not yet";
    view->SetTimeoutTimerEnabled(false);
    // A disabled timer lets any amount of time go by. Enabling it below starts a new interval, so
    // these ten intervals don't count towards it.
    clock.tick += 10 * ConsoleView::kTimeoutMs;
    EXPECT_EQ(EndOf([&] { view->Pump(); }), -1) << "disabled";
    view->SetTimeoutTimerEnabled(true);
    clock.tick += ConsoleView::kTimeoutMs / 2;
    view->SetTimeoutTimerEnabled(true); // enabling again starts the interval again
    // One and a half intervals less a millisecond have passed since the timer was first enabled
    // here, but only one interval less a millisecond since it was enabled again, so it must still
    // be silent. The next millisecond completes the interval and fires it.
    clock.tick += ConsoleView::kTimeoutMs - 1;
    EXPECT_EQ(EndOf([&] { view->Pump(); }), -1);
    clock.tick += 1;
    EXPECT_EQ(EndOf([&] { view->Pump(); }), 1) << "the wizard's timTimeoutTimer ends the run";
    EXPECT_EQ(Count(Read(out), "Tempo esaurito per l'operazione. Riprovare."), 1u) << Read(out);
}

TEST_F(ConsoleFixture, TheLoggedOnUsersDialogIsAnsweredWithItsButtons) {
    struct Case {
        const char* answers;
        std::vector<DialogResult> results; // one per showing of the dialog
        int closeRequests, forcedCloses;   // over all showings
        std::vector<uint32_t> waitedMs;    // before each new check
    } cases[] = {
        {"logged-users=ignore", {DialogResult::Ignore}, 0, 0, {}},
        {"logged-users=abort,force-close", {DialogResult::Abort}, 0, 1, {}},
        {"logged-users=retry,close-request", {DialogResult::Retry, DialogResult::Abort}, 2, 0, {10000}},
        {"logged-users=retry:2,close-request,force-close",
         {DialogResult::Retry, DialogResult::Retry, DialogResult::Abort},
         3,
         3,
         {10000, 10000}},
    };
    std::vector<LoggedOnUser> users = {
        {"ALFA", "12", "Mario Rossi", "MARIO", "PC-01", "01/03/2024", "VELMAR.EXE"}};
    for (const Case& c : cases) {
        // A new view for each case starts the count of retries afresh.
        Make(c.answers);
        uint64_t start = clock.tick;
        std::vector<uint64_t> checks;
        int closeRequests = 0, forcedCloses = 0;
        for (DialogResult expected : c.results) {
            // Taken before each showing, so the difference between two entries is the time the
            // earlier call waited before it returned Retry.
            checks.push_back(clock.tick);
            EXPECT_EQ(view->ShowLoggedOnUsers(
                          users, [&] { ++closeRequests; }, [&] { ++forcedCloses; }),
                      expected)
                << c.answers;
        }
        EXPECT_EQ(closeRequests, c.closeRequests) << c.answers;
        EXPECT_EQ(forcedCloses, c.forcedCloses) << c.answers;
        for (size_t i = 1; i < checks.size(); ++i)
            EXPECT_EQ(checks[i] - checks[i - 1], c.waitedMs[i - 1]) << c.answers;
        // The last entry was taken just before the last showing, so equal figures mean that the
        // final answer came back without a wait.
        EXPECT_EQ(clock.tick - start, checks.back() - start) << "no wait after the last answer";
    }
    EXPECT_NE(Read(out).find("MARIO  PC-01  VELMAR.EXE"), std::string::npos) << "the users are listed";
}

TEST_F(ConsoleFixture, ThePassiveModeGivenUpFrontStandsForTheCheckBox) {
    // The first flag is what the program puts in the check box and the second what it reads back.
    // Without a choice the two agree; passive gives true over a stored false, and active gives
    // false over a stored true.
    struct Case {
        const char* answers;
        bool stored, shown;
    } cases[] = {{"", true, true}, {"", false, false}, {"passive", false, true}, {"active", true, false}};
    for (const Case& c : cases) {
        Make(c.answers);
        view->SetChecked("cbPassiveMode", c.stored);
        EXPECT_EQ(view->IsChecked("cbPassiveMode"), c.shown) << c.answers << " " << c.stored;
    }
}

TEST_F(ConsoleFixture, ThePagesAreReadAsTextAndTheHeaderOnce) {
    TempDir dir;
    // The page holds what the conversion has to deal with: a head and a style to drop, tags inside
    // a sentence, named entities, list items, and a paragraph broken over two lines of the file
    // that must come out as one line with a space at the break.
    SaveTextFile(
        dir.File("Aggiornamenti.html"),
        {"<html><head><title>Elenco degli aggiornamenti</title><style>p { color: red }</style></head>",
         "<body><h2>Aggiornamenti disponibili al 01/03/2024</h2>",
         "<p><font face=\"Trebuchet MS\"><b>Velmar</b> (05/01/2024)</font></p>",
         "<p>Migliorata la velocit&agrave; di <u>apertura</u>", "delle prime note &amp; dei registri.</p>",
         "<ul><li>Stampa &lt;IVA&gt;</li><li>Caffè&nbsp;e cespiti</li></ul>", "</body></html>"});
    view->SetHeader("Aggiornamenti disponibili", "Segue l'elenco.");
    // The same title and text a second time, as when a page is refreshed.
    view->SetHeader("Aggiornamenti disponibili", "Segue l'elenco.");
    view->ShowNotesPage(dir.File("Aggiornamenti.html"));
    std::string printed = Read(out);
    EXPECT_EQ(Count(printed, "== Aggiornamenti disponibili =="), 1u)
        << "the header refreshed is printed once";
    EXPECT_NE(printed.find("(pagina: " + dir.File("Aggiornamenti.html") + ")"), std::string::npos)
        << "the page stays for who wants it";
    EXPECT_NE(printed.find("  Aggiornamenti disponibili al 01/03/2024\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Velmar (05/01/2024)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Migliorata la velocità di apertura delle prime note & dei registri.\n"),
              std::string::npos)
        << printed;
    // List items get a dash, and the escaped angle brackets come out as characters instead of
    // being taken for a tag.
    EXPECT_NE(printed.find("  - Stampa <IVA>\n  - Caffè e cespiti\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("color"), std::string::npos) << "no style, no tags";
    EXPECT_EQ(printed.find("<font"), std::string::npos);
    EXPECT_EQ(printed.find("Elenco degli aggiornamenti\n"), std::string::npos) << "no head";

    // The communication's page is removed once the dialog is over: it is printed at once.
    SaveTextFile(dir.File("Comunicazione.html"),
                 {"<html><body><p>Dal prossimo mese il supporto risponde dalle 8.30.</p></body></html>"});
    view->ShowCommunication(dir.File("Comunicazione.html"));
    std::remove(dir.File("Comunicazione.html").c_str());
    // This text still contains the notes page printed before, so the checks that follow look for
    // words found only in the communication.
    printed = Read(out);
    EXPECT_NE(printed.find("== Comunicazione importante ==\n"), std::string::npos);
    EXPECT_NE(printed.find("  Dal prossimo mese il supporto risponde dalle 8.30.\n"), std::string::npos)
        << printed;
}

namespace {

// The progress the run's steps feed into the bars, in the order they feed them: the archive's
// transfer (2,000,000 bytes, 50,000 every 100 ms: 0.5 MB/s), its unpacking by twentieths, then two
// databases, ALFA two levels behind and BETA one (a step when each one's turn begins, one per
// level), with a log line between the transfer and the unpacking.
struct ConsoleProgress : ::testing::Test {
    // The view printing into `out`, with a wizard whose transfer feeds "pbarProgrammi".
    void Feed(std::FILE* out) {
        // Both of the view's streams are the one given, so the reader gets a single sequence. The
        // view lives only inside this call, and the caller can close the stream afterwards.
        ConsoleView view(ConsoleAnswers::Parse(""), clock, out, out,
                         [](int code) { throw ProcessEnded{code}; });
        WizardHarness session{dir.Path(), clock};
        Wizard& wizard = session.MakeWizard(view, dir.File("NolvoUpdate.EXE"), {"MIRROREXE"});
        view.SetWizard(&wizard);
        wizard.State().TransferProgressBar = "pbarProgrammi";
        view.SetProgress("pbarProgrammi", 0);
        view.SetProgressMax("pbarProgrammi", 2000000);
        for (int part = 1; part <= 40; ++part) {
            // Time moves before the bytes are reported, so even the first figure has 100 ms behind
            // it to work out a speed from: 50,000 bytes in 0.1 s is 0.5 MB/s.
            clock.tick += 100;
            view.SetProgress("pbarProgrammi", part * 50000);
        }
        // The transfer is over: the bars that follow show a percentage, without bytes, speed or
        // time left.
        wizard.State().TransferProgressBar.clear();
        view.AddResultLine("Archivio scaricato");
        view.SetProgressMax("pbZip", 100);
        for (int percent = 0; percent <= 100; percent += 5)
            view.SetProgress("pbZip", percent);
        view.SetProgress("pbarDB", 0);
        // Five steps: ALFA's turn, its two levels, BETA's turn and its one level, so each step is
        // worth 20%.
        view.SetProgressMax("pbarDB", 5);
        view.StepProgress("pbarDB");
        // The level is set before the step that counts it, so the figure printed by that step can
        // name it: 40% comes with ALFA's level 1 of 2. The steps that begin a database's turn, 20%
        // and 80%, carry no name.
        view.SetDatabaseLevel("ALFA", 1, 2);
        view.StepProgress("pbarDB");
        view.SetDatabaseLevel("ALFA", 2, 2);
        view.StepProgress("pbarDB");
        view.StepProgress("pbarDB");
        view.SetDatabaseLevel("BETA", 1, 1);
        view.StepProgress("pbarDB");
        session.DropWizard();
    }

    TempDir dir;
    FakeClock clock;
};

// Splits at each "\n" and keeps a last piece that has none, while a final "\n" adds no empty line:
// "a\nb" and "a\nb\n" both give two lines. A "\r" stays in its line, which the terminal test
// needs.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Everything the reading end gets until the writing end is closed.
std::string ReadToEnd(int fd) {
    // The writing end must be closed before this is called; with it open, read would wait for more
    // instead of reporting the end.
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return text; // end of the pipe; EIO once a pseudo-terminal's other side is closed
    }
}

} // namespace

TEST_F(ConsoleProgress, APipeGetsAPlainLineAtEveryTenthOfEachPieceOfWork) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* out = fdopen(ends[1], "w");
    // Nothing reads while Feed writes, as both happen on this thread. All it prints has to fit in
    // the pipe's buffer, or the write would block for good.
    Feed(out);
    // Closes the descriptor under the stream too, and it is the only writing end, so the reader
    // gets the end of the data after the last line.
    std::fclose(out);
    std::string printed = ReadToEnd(ends[0]);
    close(ends[0]);

    EXPECT_EQ(printed.find('\r'), std::string::npos) << "nothing is drawn again in a pipe";
    // The time left is the remaining bytes over the speed, rounded to the nearest second. At 10%
    // there are 1,800,000 bytes left at 500,000 a second, 3.6 s, shown as 0:04; at 20% it is 3.2
    // s, shown as 0:03; at 90% it is 0.4 s, shown as 0:00.
    std::vector<std::string> expected = {
        "Scaricamento: 0,2 MB di 2,0 MB (10%), 0,5 MB/s, 0:04 rimanenti",
        "Scaricamento: 0,4 MB di 2,0 MB (20%), 0,5 MB/s, 0:03 rimanenti",
        "Scaricamento: 0,6 MB di 2,0 MB (30%), 0,5 MB/s, 0:03 rimanenti",
        "Scaricamento: 0,8 MB di 2,0 MB (40%), 0,5 MB/s, 0:02 rimanenti",
        "Scaricamento: 1,0 MB di 2,0 MB (50%), 0,5 MB/s, 0:02 rimanenti",
        "Scaricamento: 1,2 MB di 2,0 MB (60%), 0,5 MB/s, 0:02 rimanenti",
        "Scaricamento: 1,4 MB di 2,0 MB (70%), 0,5 MB/s, 0:01 rimanenti",
        "Scaricamento: 1,6 MB di 2,0 MB (80%), 0,5 MB/s, 0:01 rimanenti",
        "Scaricamento: 1,8 MB di 2,0 MB (90%), 0,5 MB/s, 0:00 rimanenti",
        "Scaricamento: 2,0 MB di 2,0 MB (100%), 0,5 MB/s, 0:00 rimanenti",
    };
    expected.push_back("Archivio scaricato");
    // The unpacking reports 21 values from 0 to 100, but 0 and the odd fives such as 5 and 15
    // reach no new tenth and print nothing.
    for (int tenth = 1; tenth <= 10; ++tenth)
        expected.push_back("Decompressione: " + std::to_string(tenth * 10) + "%");
    // Each database step moves the bar by 20%, past a new tenth, so all five are printed.
    expected.insert(expected.end(), {
                                        "Aggiornamento dei database: 20%",
                                        "Aggiornamento dei database: 40%, database \"ALFA\" livello 1 di 2",
                                        "Aggiornamento dei database: 60%, database \"ALFA\" livello 2 di 2",
                                        "Aggiornamento dei database: 80%",
                                        "Aggiornamento dei database: 100%, database \"BETA\" livello 1 di 1",
                                    });
    EXPECT_EQ(Lines(printed), expected) << printed;
}

TEST_F(ConsoleProgress, ATerminalGetsOneLineDrawnAgainInPlace) {
    // The view writes to the slave side, which is a terminal to it, and the test reads the same
    // bytes from the master side.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw output: the bytes the view writes arrive as they are, "\n" not turned into "\r\n".
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    std::FILE* terminal = fdopen(slave, "w");
    Feed(terminal);
    // Closes the last open slave side, so that ReadToEnd comes to an end on the master once it has
    // taken what is waiting there.
    std::fclose(terminal);
    std::string printed = ReadToEnd(master);
    close(master);

    std::vector<std::string> lines = Lines(printed);
    // The download, the log line, and one line for all that follows. The figures are separated by
    // "\r", which does not split a line here.
    ASSERT_EQ(lines.size(), 3u) << printed;
    // The download: forty figures on one line, each drawn over the one before.
    EXPECT_EQ(Count(lines[0], "\rScaricamento: "), 40u) << lines[0];
    // A terminal gets the steps between the tenths as well: the tenth part makes 500,000 bytes,
    // 25%, with 1,500,000 left at 500,000 a second, so 0:03. The "\r" at the end shows that the
    // next figure, of the same length, needs no spaces to cover this one.
    EXPECT_NE(lines[0].find("\rScaricamento: 0,5 MB di 2,0 MB (25%), 0,5 MB/s, 0:03 rimanenti\r"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\rScaricamento: 2,0 MB di 2,0 MB (100%), 0,5 MB/s, 0:00 rimanenti"))
        << lines[0];
    // The log line closes the progress line and stands on its own.
    EXPECT_EQ(lines[1], "Archivio scaricato");
    // The unpacking and the databases share the next line; a shorter figure covers a longer one.
    EXPECT_NE(lines[2].find("\rDecompressione: 100%\rAggiornamento dei database: 20%"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find("\rAggiornamento dei database: 40%, database \"ALFA\" livello 1 di 2\r"),
              std::string::npos)
        << lines[2];
    const std::string afterAlfa = "\rAggiornamento dei database: 80%";
    size_t at = lines[2].find(afterAlfa);
    ASSERT_NE(at, std::string::npos) << lines[2];
    // The figure at 60% was 32 characters longer, the length of its database part, and both
    // percentages have two digits. So exactly 32 spaces must follow the 80%, and then the "\r"
    // that begins the next figure: 33 characters in all.
    EXPECT_EQ(lines[2].substr(at + afterAlfa.size(), 33), std::string(32, ' ') + "\r")
        << "the end of \", database \"ALFA\" livello 2 di 2\" is covered";
    EXPECT_TRUE(lines[2].ends_with("\rAggiornamento dei database: 100%, database \"BETA\" livello 1 di 1"))
        << lines[2];
}
