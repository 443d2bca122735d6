#include "console/ConsoleView.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct Ended {
    int code;
};

// A console view printing into files the test reads back; ending the run raises Ended.
struct ConsoleFixture : ::testing::Test {
    explicit ConsoleFixture(const std::string& answers = "") { Make(answers); }
    ~ConsoleFixture() override {
        std::fclose(out);
        std::fclose(err);
    }
    void Make(const std::string& answers) {
        view = std::make_unique<ConsoleView>(ConsoleAnswers::Parse(answers), out, err,
                                             [](int code) { throw Ended{code}; });
    }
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

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::unique_ptr<ConsoleView> view;
};

} // namespace

TEST_F(ConsoleFixture, AScriptedFlowPrintsItsLogLinesAndIsAnsweredFromTheChoices) {
    Make("backup-confirmed,retry=2,tabcomuni");
    TempDir dir;
    GlobalState state;
    state.ProgramFolder = dir.Path() + "/";
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log(state, *view, clock, formats);

    view->SetHeader("Connessione", "Attendere qualche istante.");
    log.LogMessage("Connessione al server in corso");
    EXPECT_EQ(view->ShowBackupMemorandum(), DialogResult::Ok);
    view->SetLabel("lbOp", "Aggiornamento dei programmi");
    EXPECT_TRUE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"));
    EXPECT_TRUE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"));
    EXPECT_FALSE(view->Ask(Question::ProgramStepRetry, QuestionStyle::Error, "Riprovo?"))
        << "two retries, then No";
    EXPECT_TRUE(view->Answers().OptionalChosen("cbTabComuni"));
    EXPECT_FALSE(view->Answers().OptionalChosen("cbSYTC"));
    view->SetProgressMax("pbarDB", 4);
    view->StepProgress("pbarDB");

    std::string printed = Read(out);
    EXPECT_NE(printed.find("== Connessione =="), std::string::npos) << printed;
    EXPECT_NE(printed.find("01/01/1970"), std::string::npos) << "the log line with its time stamp";
    EXPECT_NE(printed.find("Connessione al server in corso"), std::string::npos);
    EXPECT_NE(printed.find("> Aggiornamento dei programmi"), std::string::npos);
    EXPECT_NE(printed.find("Riprovo? -> No"), std::string::npos);
    EXPECT_EQ(printed.find("pbarDB"), std::string::npos) << "no progress line into a file";
}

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
    };
    for (const Case& c : cases) {
        try {
            c.ask(*view);
            ADD_FAILURE() << "the run went on without an answer";
        } catch (const Ended& ended) {
            EXPECT_EQ(ended.code, 2);
        }
        EXPECT_NE(Read(err).find(c.option), std::string::npos) << c.option;
    }
}

TEST(ConsoleAnswers, KnowsItsOptionsAndTheirValues) {
    EXPECT_NO_THROW(ConsoleAnswers::Parse("backup-confirmed,retry=no,database-retry=3,logged-users=ignore"));
    for (const char* bad :
         {"backup-confirmd", "retry=maybe", "retry", "backup-confirmed=yes", "locked-files=keep",
          "locked-files=retry:", "locked-files=retry:due", "locked-files=retry3"})
        EXPECT_THROW(ConsoleAnswers::Parse(bad), RinnovoError) << bad;
    ConsoleAnswers answers = ConsoleAnswers::Parse("database-retry=no");
    EXPECT_EQ(answers.Answer(Question::DatabaseUnavailable), std::optional<bool>(false));
    EXPECT_EQ(answers.Answer(Question::ProgramStepRetry), std::nullopt);
}

TEST(ConsoleAnswers, OptionsAreTakenOutOfTheParameters) {
    std::vector<std::string> parameters = {"--console", "FTPDIRECT", "--retry=no", "-x", "--"};
    std::vector<std::string> options = ConsoleAnswers::TakeOptions(parameters);
    EXPECT_EQ(options, (std::vector<std::string>{"console", "retry=no"}));
    EXPECT_EQ(parameters, (std::vector<std::string>{"FTPDIRECT", "-x", "--"}));
    EXPECT_EQ(ConsoleAnswers::Parse(ConsoleAnswers::ToEnvironmentText({"retry=2", "sytc"}))
                  .OptionalChosen("cbSYTC"),
              true);
}

namespace {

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
        std::fclose(out);
        out = std::tmpfile(); // each case reads only what it printed
        Make(c.answers);
        std::vector<uint32_t> pauses;
        view->SetPauseFunction([&](uint32_t ms) { pauses.push_back(ms); });
        size_t checks = 0;
        auto listAgain = [&] {
            return std::vector<platform::TNetFileInfo>(c.heldAtEachCheck.at(checks++),
                                                       HeldFile("/opt/velmar/VELMAR.EXE"));
        };
        EXPECT_EQ(view->ShowLockedFiles(
                      {HeldFile("/opt/velmar/VELMAR.EXE"), HeldFile("/opt/velmar/Velmar.cfg")}, listAgain),
                  c.result);
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(pauses, std::vector<uint32_t>(c.checks, ConsoleView::LockedFilesPauseMs));
        std::string printed = Read(out);
        EXPECT_NE(printed.find("Alcuni files di Velmar sono bloccati:"), std::string::npos) << printed;
        EXPECT_NE(printed.find("  /opt/velmar/Velmar.cfg  mario (192.168.1.20)  (smbd, processo 4321)"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }

    Make("");
    try {
        view->ShowLockedFiles({HeldFile("/opt/velmar/VELMAR.EXE")},
                              [] { return std::vector<platform::TNetFileInfo>{}; });
        ADD_FAILURE() << "the run went on without an answer";
    } catch (const Ended& ended) {
        EXPECT_EQ(ended.code, 2);
    }
    EXPECT_NE(Read(err).find("--locked-files=ignore|abort|retry[:<n>]"), std::string::npos);
}
