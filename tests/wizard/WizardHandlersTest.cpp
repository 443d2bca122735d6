/*
 * Calls the wizard's event handlers directly and checks what they leave in the scripted view, the
 * shared state, the registry and the log. The fixture makes the wizard without running FormCreate,
 * which is enough for the page, abort, timeout and passive mode tests; the two double-click tests
 * write a rinnovo.ini and run FormCreate first. The fixture's state and registry are references
 * into the harness, so a test sees there what a handler has written.
 */
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "support/BackOfficeStub.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/WizardHarness.h"
#include "wizard/PageTexts.h"
#include "wizard/Wizard.h"

#include <gtest/gtest.h>

namespace {

struct WizardHandlers : ::testing::Test {
    WizardHandlers() {
        // Set by hand because the fixture does not run FormCreate; the trailing slash is part of
        // the value. The abort test reads Rinnovo.log from this same folder.
        state.ProgramFolder = dir.Path() + "/";
        wizard = &session.MakeWizard(view, dir.File("NolvoUpdate.EXE"), {});
    }

    TempDir dir;
    ScriptedView view;
    FakeClock clock;
    // Must stay after dir and clock, which it is built from, and before state and registry, which
    // refer into it.
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    Registry& registry = session.registry;
    Wizard* wizard = nullptr;
};

} // namespace

TEST_F(WizardHandlers, TheHeaderFollowsEveryPage) {
    for (int i = 0; i < kWizardPageCount; ++i) {
        WizardPage page = static_cast<WizardPage>(i);
        // Reset on each round, so that the count below belongs to this page change alone.
        view.pumps = 0;
        wizard->SelectPage(page);
        EXPECT_EQ(view.headerTitle, PageTitle(page));
        EXPECT_EQ(view.headerDetails, PageDescription(page));
        EXPECT_GE(view.pumps, 1) << "the new page is painted at once";
    }
    // The loop compares the header with the same functions that supply its texts, so it would not
    // notice a wrong text; this checks the actual words of one page.
    wizard->SelectPage(WizardPage::nbpNoteAgg);
    EXPECT_NE(
        view.headerDetails.find("Facendo click su \"Annulla\" gli aggiornamenti NON verranno installati"),
        std::string::npos);
}

TEST_F(WizardHandlers, NavigationButtons) {
    struct Case {
        WizardPage from;
        void (Wizard::*handler)();
        WizardPage to;
    } cases[] = {
        {WizardPage::nbpNoteAgg, &Wizard::btnNoteAggNextClick, WizardPage::nbpAggOpzionali},
        {WizardPage::nbpNoteAgg, &Wizard::btnNoteAggPriorClick, WizardPage::nbpInizia},
        {WizardPage::nbpAggOpzionali, &Wizard::btnAggOpzionaliPriorClick, WizardPage::nbpNoteAgg},
    };
    for (const Case& c : cases) {
        // Each case selects its own starting page, so no case depends on where the one before it
        // ended.
        wizard->SelectPage(c.from);
        ((*wizard).*c.handler)();
        EXPECT_EQ(view.CurrentPage(), c.to);
        EXPECT_EQ(view.headerTitle, PageTitle(c.to));
    }
    // The view counts the requests and closes nothing, so the same wizard serves all the handlers:
    // one request each makes 3.
    for (auto close : {&Wizard::btnAnnullaClick, &Wizard::Button2Click, &Wizard::btnFineClick})
        ((*wizard).*close)();
    EXPECT_EQ(view.closeRequests, 3);
}

TEST_F(WizardHandlers, InterrompiSetsTheFlagAndLogs) {
    wizard->BtnAbortClick();
    EXPECT_TRUE(state.AbortRequested);
    // An assertion that stops the test, because the next line reads element 0.
    ASSERT_EQ(view.resultLines.size(), 1u);
    EXPECT_NE(view.resultLines[0].find("Processo interrotto dall'utente"), std::string::npos);
    EXPECT_NE(dir.Read("Rinnovo.log").find("Processo interrotto dall'utente"), std::string::npos);
}

TEST_F(WizardHandlers, TheTimeoutEndsTheProcess) {
    // Switched on first, so that finding it off afterwards proves the handler did it.
    view.timeoutTimerEnabled = true;
    // The scripted view throws ProcessEnded where the real program would end; catching it lets the
    // checks below run.
    try {
        wizard->timTimeoutTimer();
        FAIL() << "the process must end";
    } catch (const ScriptedView::ProcessEnded&) {
    }
    EXPECT_FALSE(view.timeoutTimerEnabled);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"Tempo esaurito per l'operazione. Riprovare."}));
}

TEST_F(WizardHandlers, ThePassiveModeBoxIsStoredForTheUser) {
    wizard->cbPassiveModeClick(false);
    // The default passed is the opposite of the value expected, here and below: if nothing had
    // been stored, the read would return the default and the check would fail.
    EXPECT_FALSE(registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", true));
    wizard->cbPassiveModeClick(true);
    EXPECT_TRUE(registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", false));
}

TEST_F(WizardHandlers, DoubleClickOnTheTitleForcesTheUpdateAndNotifiesOnce) {
    BackOfficeStub backOffice;
    dir.Write("rinnovo.ini", DeployFileText({{"BackOfficeAddress", backOffice.Address()}}), 0600);
    {
        // The block limits the changed environment to FormCreate; the double clicks run after it
        // is over.
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
        ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
    }
    wizard->lbInfoTitleDblClick();
    wizard->lbInfoTitleDblClick();
    EXPECT_TRUE(state.ForcedUpdate);
    std::vector<ReceivedRequest> requests = backOffice.Requests();
    ASSERT_EQ(requests.size(), 1u) << "a second double click sends nothing";
    ASSERT_TRUE(requests[0].jsonValid) << requests[0].body;
    // The sender is the product code and the computer name in lower case: a computer called PC01
    // gives "ab-12-pc01".
    std::string sender = "ab-12-" + wizard->State().ComputerName;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char outside ASCII can have.
    for (char& c : sender)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(requests[0].json["productcode"], sender);
    EXPECT_EQ(requests[0].json["from"], sender + "@clienti.nolvo.test");
    EXPECT_EQ(requests[0].json["to"], "eventi@nolvo.test");
    EXPECT_EQ(requests[0].json["subject"], "Forzatura aggiornamento");
    EXPECT_EQ(requests[0].json["body"], "É stato forzato l'aggiornamento con doppio click sul titolo");
}

TEST_F(WizardHandlers, DoubleClickWithTheBackOfficeDownStillForcesTheUpdate) {
    // An address on this machine where nothing is expected to listen, so the notification fails
    // without any outside network.
    dir.Write("rinnovo.ini", DeployFileText({{"BackOfficeAddress", "http://127.0.0.1:1"}}), 0600);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
        ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
    }
    wizard->lbInfoTitleDblClick();
    EXPECT_TRUE(state.ForcedUpdate);
    EXPECT_TRUE(view.errors.empty()) << "nothing is shown to the operator";
}
