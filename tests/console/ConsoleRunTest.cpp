// The unattended run as the program makes it: the real console view and wizard, started and
// driven by RunConsoleWizard, against the sandbox update server and real databases where the run
// gets that far.
#include "console/ConsoleRun.h"
#include "common/ExitCodes.h"
#include "common/RegionalFormats.h"
#include "common/TextCase.h"
#include "common/UpdateLog.h"
#include "console/ConsoleView.h"
#include "platform/HostInfo.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseRollout.h"
#include "support/BackOfficeStub.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/SystemdStandIn.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace {

// The operator's Ctrl-C, as a real signal, at the chosen sleep of the run (0: the first).
class StoppingClock : public FakeClock {
public:
    void SleepMs(uint32_t ms) override {
        FakeClock::SleepMs(ms);
        if (stopAtSleep >= 0 && static_cast<int>(sleeps.size()) > stopAtSleep)
            std::raise(SIGTERM);
    }
    int stopAtSleep = -1;
};

// Time that runs once started: every reading is a second later than the one before. The first
// reading once started runs `onStart`.
class RunningClock : public FakeClock {
public:
    uint64_t TickMs() const override {
        if (!running)
            return m_tick;
        if (onStart)
            std::exchange(onStart, {})();
        return m_tick += 1000;
    }
    bool running = false;
    mutable std::function<void()> onStart;

private:
    mutable uint64_t m_tick = 0;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct ConsoleRun : ::testing::Test {
    ConsoleRun() {
        std::filesystem::create_directories(dir.File("Velmar"));
        dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
        dir.Write("rinnovo.ini", DeployFileText(), 0600);
        clock.now = std::chrono::system_clock::now();
    }
    ~ConsoleRun() override {
        session.DropWizard();
        view.reset();
        std::fclose(out);
        std::fclose(err);
        chdir("/");
    }

    // The run with these answers and parameters; its exit code.
    int Run(const std::string& answers, std::vector<std::string> parameters = {"MIRROREXE"},
            const std::function<void()>& beforeFlow = {}) {
        Make(answers, std::move(parameters));
        try {
            if (!beforeFlow)
                return RunConsoleWizard(*view, *wizard);
            view->SetWizard(wizard);
            EXPECT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
            beforeFlow();
            return RunConsoleFlow(*wizard, *view);
        } catch (const ProcessEnded& ended) {
            return ended.exitCode;
        }
    }
    // A fresh session, view and wizard; the one before goes first, and its lock with it.
    void Make(const std::string& answers, std::vector<std::string> parameters,
              const std::string& executable = "Velmar/NolvoUpdate.EXE") {
        session.DropWizard();
        view.reset();
        state = GlobalState{};
        view = std::make_unique<ConsoleView>(ConsoleAnswers::Parse(answers), clock, out, err,
                                             [](int code) { throw ProcessEnded{code}; });
        wizard = &session.MakeWizard(*view, dir.File(executable), std::move(parameters));
    }
    static std::string Read(std::FILE* stream) {
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, got);
        return text;
    }
    std::string Out() const { return Read(out); }
    std::string Err() const { return Read(err); }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    // A system bus of the test's own, without systemd: no service of the machine is touched.
    PrivateBus bus;
    StoppingClock clock;
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::unique_ptr<ConsoleView> view;
    Wizard* wizard = nullptr;
};

} // namespace

TEST_F(ConsoleRun, FromTheFirstPageToTheResultsPage) {
    UpdateServerSandbox sandbox;
    BackOfficeStub backOffice;
    TestDatabase alfa{FixtureOptions{10, 3}};
    TestDatabase beta{FixtureOptions{10, 5}};
    TestDatabase common{FixtureOptions{5, 9}}; // the field dictionary's
    dir.Write("Velmar/VelmarAliases.ini",
              "[ALFA]\r\nDatabase=" + alfa.Path() + "\r\nSQLDIALECT=3\r\n[BETA]\r\nDatabase=" + beta.Path() +
                  "\r\nSQLDIALECT=3\r\n[NOLVOCOMMONDATA]\r\nDatabase=" + common.Path() +
                  "\r\nSQLDIALECT=3\r\n");
    dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                            "\r\n\"AliasesToUpdate\"=\"BETA,ALFA\"\r\n");
    // The stored passive mode is off; the run is told to use it.
    dir.Write("user.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n"
                          "\"Rinnovo.FTPPassiveMode\"=dword:00000000\r\n");
    std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
    values["BackOfficeAddress"] = backOffice.Address();
    dir.Write("rinnovo.ini", DeployFileText(values), 0600);
    sandbox.SetFaults({{"busy", "Aggiornamento del server in corso"}});
    session.InstallGroups(1, 0);
    std::filesystem::copy_file(TORCHIO_EXE, dir.File("Velmar/Torchio.EXE"));

    // The databases are ahead of the sample release: the run has nothing to apply to them.
    EXPECT_EQ(Run("backup-confirmed,ignore-busy,passive,tabcomuni"), kExitDone) << Err();
    std::string printed = Out();
    EXPECT_EQ(Count(printed, "== Benvenuti! =="), 1u) << printed;
    // The title's double click came first: the busy marker was ignored and the maker told.
    // The run's notice follows.
    std::vector<ReceivedRequest> requests = backOffice.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json["subject"], "Forzatura aggiornamento");
    EXPECT_EQ(requests[1].json["subject"], "Aggiornamento terminato");
    std::vector<RecordedCommand> commands = sandbox.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const RecordedCommand& c) {
        return c.cmd == "EPSV" || c.cmd == "PASV";
    })) << "the passive mode given up front";
    // The notes and the important communication as text.
    EXPECT_NE(printed.find("== Comunicazione importante =="), std::string::npos);
    EXPECT_NE(printed.find("  Dal prossimo mese il supporto telefonico risponde dalle 8.30 alle 17.30.\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(
        printed.find("Elenco degli aggiornamenti (pagina: " + state.TempFolder + "Aggiornamenti.html):"),
        std::string::npos);
    EXPECT_NE(printed.find("  Migliorata la velocità di apertura delle prime note.\n"), std::string::npos);
    EXPECT_EQ(printed.find("<font"), std::string::npos) << "no tags";
    // Both optional updates: one asked for by a note, one given up front.
    EXPECT_NE(
        printed.find("Aggiornamenti opzionali: tabelle province e comuni sì, dizionario della struttura "
                     "dati sì."),
        std::string::npos)
        << printed;
    EXPECT_NE(printed.find("è aggiornato ad una versione SUPERIORE a quella disponibile"), std::string::npos);
    // The progress the window's bars show, one plain line at each tenth: here into a file.
    // The sample's archives are small: each comes in one piece, with no time for a speed.
    EXPECT_NE(printed.find("\nScaricamento: "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" kB (100%)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nDecompressione: 100%\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nAggiornamento dei database: 100%\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\r'), std::string::npos) << "nothing drawn again into a file";
    EXPECT_NE(printed.find("Fine dell'aggiornamento"), std::string::npos);
    EXPECT_TRUE(view->WindowClosed()) << "\"Fine\" was pressed";
}

// A release rolled out by stages, as the unattended run meets it: where this installation's stage
// has not come the run says so and ends with 0 once the manifest is read, nothing else of the
// release fetched (the catalogue, the updater); elsewhere, or with --ignore-rollout, the run goes
// on (here to the backup question, which has no answer).
TEST_F(ConsoleRun, AReleaseRolledOutByStagesIsTakenWhereItsStageHasCome) {
    UpdateServerSandbox sandbox;
    const std::string computer = UpperCase(platform::HostName());
    std::string inside, outside;
    for (int number = 0; number < 1000 && (inside.empty() || outside.empty()); ++number) {
        std::string code = "VE-" + std::to_string(number);
        (RolloutDraw(code, computer) < 50 ? inside : outside) = code;
    }
    struct Case {
        nlohmann::json rollout;
        std::string productCode;
        const char* answers;
        bool held;
    } cases[] = {
        {0, inside, "", true},
        {50, outside, "", true},
        {50, inside, "", false},
        {nullptr, outside, "", false},
        {0, outside, "ignore-rollout", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollout.dump() + "% for " + c.productCode + " " + c.answers);
        std::map<std::string, std::string> values = SandboxDeployValues(sandbox);
        values["ProductCode"] = c.productCode;
        dir.Write("rinnovo.ini", DeployFileText(values), 0600);
        sandbox.SetFaults({{"rollout", c.rollout}});
        std::rewind(out);
        ftruncate(fileno(out), 0);
        const size_t before = sandbox.Commands().size();
        int code = Run(c.answers);
        std::vector<RecordedCommand> commands = sandbox.Commands();
        bool catalogueFetched =
            std::any_of(commands.begin() + before, commands.end(), [](const RecordedCommand& r) {
                return r.cmd == "RETR" && r.arg == "/Updates/Velmar/UpdProg.txt";
            });
        const std::string said =
            "Il rilascio non è ancora distribuito a questa installazione (distribuzione al " +
            (c.rollout.is_null() ? std::string() : c.rollout.dump()) + "%)";
        if (c.held) {
            EXPECT_EQ(code, kExitDone) << Err();
            EXPECT_NE(Out().find(said), std::string::npos) << Out();
            EXPECT_FALSE(catalogueFetched);
            EXPECT_FALSE(std::filesystem::exists(dir.File("Velmar/UpdProg.txt")));
        } else {
            EXPECT_EQ(code, kExitUnanswered) << Out() << Err();
            EXPECT_NE(Err().find("--backup-confirmed"), std::string::npos) << Err();
            EXPECT_EQ(Out().find("non è ancora distribuito"), std::string::npos) << Out();
            EXPECT_TRUE(catalogueFetched);
        }
        std::filesystem::remove(dir.File("Velmar/UpdProg.txt"));
    }
}

TEST_F(ConsoleRun, EachEndHasItsExitCode) {
    const std::string copyOfACopy = "Stai utilizzando una versione errata del programma.";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* answers;
        std::vector<std::string> parameters;
        int code;
        const char* said; // once, on the error stream
    } cases[] = {
        {"a copy of a copy refuses to start",
         [&] {
             std::filesystem::copy_file(dir.File("Velmar/NolvoUpdate.EXE"),
                                        dir.File("Velmar/~~NolvoUpdate.EXE"));
         },
         "backup-confirmed",
         {"MIRROREXE"},
         kExitFailed,
         copyOfACopy.c_str()},
        {"settings missing",
         [&] {
             dir.Write("rinnovo.ini", DeployFileText({{"ProductCode", ""}}), 0600);
         },
         "backup-confirmed",
         {"MIRROREXE"},
         kExitFailed,
         "Impostazioni di installazione mancanti"},
        {"the server out of reach", [] {}, "backup-confirmed", {"MIRROREXE"}, kExitFailed, "ERRORE: "},
        {"the direct start with the server out of reach",
         [] {},
         "backup-confirmed",
         {"MIRROREXE", "FTPDIRECT"},
         kExitFailed,
         "ERRORE: "},
        {"the backup not confirmed",
         [] {},
         "",
         {"MIRROREXE", "FTPDIRECT"},
         kExitUnanswered,
         "--backup-confirmed"},
    };
    for (const Case& c : cases) {
        std::rewind(err);
        ftruncate(fileno(err), 0);
        dir.Write("rinnovo.ini", DeployFileText(), 0600);
        c.arrange();
        Make(c.answers, c.parameters,
             std::filesystem::exists(dir.File("Velmar/~~NolvoUpdate.EXE")) ? "Velmar/~~NolvoUpdate.EXE"
                                                                           : "Velmar/NolvoUpdate.EXE");
        int code = -1;
        try {
            code = RunConsoleWizard(*view, *wizard);
        } catch (const ProcessEnded& ended) {
            code = ended.exitCode;
        }
        EXPECT_EQ(code, c.code) << c.what << "\n" << Err();
        EXPECT_EQ(Count(Err(), c.said), 1u) << c.what << "\n" << Err();
        EXPECT_EQ(Err().find("non caricate"), std::string::npos) << c.what;
        std::filesystem::remove(dir.File("Velmar/~~NolvoUpdate.EXE"));
    }
}

TEST_F(ConsoleRun, EachPagePressesItsButton) {
    struct Case {
        WizardPage page;
        std::function<void()> arrange;
        int code;
        bool closed; // "Fine" pressed
    } cases[] = {
        {WizardPage::nbpRisultati, [] {}, kExitDone, true},
        {WizardPage::nbpRisultati, [&] { wizard->State().ErrorLines.push_back("Script fallito"); },
         kExitFailed, true},
        {WizardPage::nbpRisultati, [&] { state.ConnectionFailed = true; }, kExitFailed, true},
        // "Avanti >" on the notes page leads to the optional updates and "INIZIA", whose run cannot
        // reach the server named: its error, then "Fine".
        {WizardPage::nbpNoteAgg, [] {}, kExitFailed, true},
        {WizardPage::nbpConnessione, [] {}, kExitFailed, false},
    };
    for (const Case& c : cases) {
        state.ConnectionFailed = false;
        int code = Run("", {"MIRROREXE"}, [&] {
            wizard->SelectPage(c.page);
            c.arrange();
        });
        EXPECT_EQ(code, c.code) << PageName(c.page);
        EXPECT_EQ(view->WindowClosed(), c.closed) << PageName(c.page);
        // The run failed before it stopped or changed anything: the suite is not kept locked.
        if (c.page == WizardPage::nbpNoteAgg) {
            EXPECT_NE(Err().find("Errore:"), std::string::npos) << Err();
            EXPECT_EQ(Err().find("Riavviare l'aggiornamento"), std::string::npos) << Err();
            EXPECT_FALSE(std::filesystem::exists(dir.File("Velmar/NolvoUpdate.lock")));
        }
        clock.stopAtSleep = -1;
    }
}

TEST_F(ConsoleRun, AStopBetweenTwoPressesEndsTheRun) {
    int code = Run("", {"MIRROREXE"}, [] { std::raise(SIGTERM); });
    EXPECT_EQ(code, kExitStopped);
    EXPECT_EQ(Count(Err(), "Esecuzione interrotta dall'operatore."), 1u);
    EXPECT_EQ(Out().find("Connessione a"), std::string::npos) << "Avanti was not pressed";
}

TEST(ConsoleTimer, AListingTheServerNeverAnswersEndsWhenTheTimerFires) {
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    std::filesystem::create_directories(dir.File("Velmar"));
    dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
    UpdateServerSandbox sandbox;
    dir.Write("rinnovo.ini", DeployFileText(SandboxDeployValues(sandbox)), 0600);
    RunningClock clock;
    std::FILE* out = std::tmpfile();
    {
        ConsoleView view(ConsoleAnswers::Parse("passive"), clock, out, out,
                         [](int code) { throw ProcessEnded{code}; });
        WizardHarness session{dir.Path(), clock};
        GlobalState& state = session.state;
        Wizard& wizard = session.MakeWizard(view, dir.File("Velmar/NolvoUpdate.EXE"), {"MIRROREXE"});
        view.SetWizard(&wizard);
        ASSERT_EQ(wizard.FormCreate(), Wizard::StartOutcome::Running);
        ASSERT_FALSE(wizard.StartupFailed());
        wizard.Ftp().DoConnectFTP();
        ASSERT_TRUE(wizard.Ftp().IsConnected());

        // The server stops answering as the listing starts its timer, after the change of folder.
        clock.running = true;
        clock.onStart = [&] { kill(sandbox.Pid(), SIGSTOP); };
        ListingList listing;
        int code = -1;
        try {
            // The listing ends the process: it has no result to look at.
            static_cast<void>(
                ReadRemoteDirectory({state, view, session.Log(), wizard.Ftp(), clock, session.formats},
                                    "/Updates/Velmar", listing));
        } catch (const ProcessEnded& ended) {
            code = ended.exitCode;
        }
        kill(sandbox.Pid(), SIGCONT);
        EXPECT_EQ(code, kExitFailed);
        EXPECT_EQ(Count(ConsoleRun::Read(out), "Tempo esaurito per l'operazione. Riprovare."), 1u)
            << ConsoleRun::Read(out);
        chdir("/");
    }
    std::fclose(out);
}
