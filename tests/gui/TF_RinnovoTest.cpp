/*
 * Drives the real wizard window with simulated clicks and checks what the user would see, what is
 * stored and what reaches a stub back office. The fixtures build the window and its wizard over a
 * temporary folder, and a handler that throws stands in for the end of the process, so a test can
 * catch the exit code. Modal boxes block the call that opens them, so whatever answers one, a
 * timer or a queued call, must be set up before that call and runs from the box's own event loop.
 */
#include "gui/TF_Rinnovo.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "gui/WizardWindow.h"
#include "gui/controls/LocalOnlyBrowser.h"
#include "programs/LockedFiles.h"
#include "support/BackOfficeStub.h"
#include "support/DeployFile.h"
#include "support/FakeClock.h"
#include "support/FileHolder.h"
#include "support/TempDir.h"
#include "support/WizardHarness.h"
#include "wizard/PageTexts.h"
#include "wizard/Wizard.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Closes every modal box as it opens, pressing the button named (the first one when unnamed).
struct BoxCloser {
    // The lambda keeps the pointer and not a copy of the text, so the name must outlive the
    // closer; the tests pass string literals.
    explicit BoxCloser(const char* button = nullptr) {
        QObject::connect(&timer, &QTimer::timeout, [button] {
            // No modal box is open on most ticks; the timer just tries again on the next one.
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            // The button is looked up by object name. A box that has no such button is closed with
            // close(), as is every box when no name was given, so one closer can confirm a dialog
            // through its "btnOk" and then dismiss a plain error box.
            if (auto* named = button ? box->findChild<QPushButton*>(button) : nullptr)
                QTest::mouseClick(named, Qt::LeftButton);
            else
                box->close();
        });
        timer.start(10);
    }
    QTimer timer;
};

// The real window and wizard over throwaway stores and program folder, started as the program
// starts them.
struct WindowFixture : ::testing::Test {
    // The members are already built when this body runs, so the stub's address is known and can be
    // written into the deployment file.
    WindowFixture() {
        dir.Write("Velmar/NolvoUpdate.EXE", "not an ELF file");
        dir.Write("rinnovo.ini", DeployFileText({{"BackOfficeAddress", backOffice.Address()}}), 0600);
    }

    // Gives nullopt when the window opened and the exit code when the program is to end before
    // that. The wizard pointer is set before the opening, so a test can also ask the wizard about
    // a start that failed.
    std::optional<int> Open(std::vector<std::string> parameters = {"MIRROREXE"}) {
        wizard = &session.MakeWizard(window, dir.File("Velmar/NolvoUpdate.EXE"), std::move(parameters));
        return OpenWizardWindow(window, *wizard);
    }

    // A wrong name is reported here with the name itself, and null is returned. The callers use
    // the result without a check of their own.
    template <typename Widget> Widget* Find(const char* name) {
        auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Click(const char* buttonName) { QTest::mouseClick(Find<QPushButton>(buttonName), Qt::LeftButton); }
    std::string Title() { return Find<QLabel>("lbInfoTitle")->text().toStdString(); }
    std::string Results() { return Find<QPlainTextEdit>("memUserLog")->toPlainText().toStdString(); }

    // The order of these members matters. The temporary folder comes before the environment
    // variable and the session that use its path, and the clock before the session that refers to
    // it. Destruction runs backwards, so the session goes before the window and the folder
    // outlives both.
    BackOfficeStub backOffice;
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    // The handler throws where the program would exit: the test process survives, and the code
    // arrives as ProcessEnded::exitCode.
    TF_Rinnovo window{nullptr, [](int code) { throw ProcessEnded{code}; }};
    FakeClock clock;
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    Registry& registry = session.registry;
    Wizard* wizard = nullptr;
};

// The window open on its first page.
struct OpenWindow : WindowFixture {
    // A constructor cannot use the ASSERT macros, since they return from the function, so a failed
    // opening is recorded and the test body still runs.
    OpenWindow() { EXPECT_EQ(Open(), std::nullopt); }
};

} // namespace

TEST_F(OpenWindow, TheHeaderFollowsThePageAndTheButtonsNavigate) {
    auto* notebook = Find<QStackedWidget>("nbMain");
    EXPECT_EQ(notebook->currentWidget()->objectName(), "nbpInizia");
    EXPECT_EQ(Title(), "Benvenuti!");
    // Each page is reached through the wizard and not through the window, because the title and
    // the description must change along with the page.
    for (int i = 0; i < kWizardPageCount; ++i) {
        wizard->SelectPage(static_cast<WizardPage>(i));
        EXPECT_EQ(notebook->currentWidget()->objectName().toStdString(),
                  PageName(static_cast<WizardPage>(i)));
        EXPECT_EQ(Title(), PageTitle(static_cast<WizardPage>(i)));
        EXPECT_EQ(Find<QLabel>("lbInfoDetails")->text().toStdString(),
                  PageDescription(static_cast<WizardPage>(i)));
    }
    // Each step selects its own starting page, so it does not depend on where the step before it
    // ended.
    struct Step {
        WizardPage from;
        const char* button;
        WizardPage to;
    } steps[] = {
        {WizardPage::nbpNoteAgg, "btnNoteAggNext", WizardPage::nbpAggOpzionali},
        {WizardPage::nbpAggOpzionali, "btnAggOpzionaliPrior", WizardPage::nbpNoteAgg},
        {WizardPage::nbpNoteAgg, "btnNoteAggPrior", WizardPage::nbpInizia},
    };
    for (const Step& step : steps) {
        wizard->SelectPage(step.from);
        Click(step.button);
        EXPECT_EQ(window.CurrentPage(), step.to) << step.button;
        EXPECT_EQ(Title(), PageTitle(step.to));
    }
}

TEST_F(OpenWindow, AnnullaFineAndTheCloseBoxCloseTheWindow) {
    for (const char* button : {"btnAnnulla", "Button2", "btnFine"}) {
        // The button of the previous round closed the window, so it is shown again before each
        // click.
        window.show();
        // The page that holds the button is selected first. The comparison goes through
        // std::string to compare the text and not the pointers.
        wizard->SelectPage(button == std::string("btnAnnulla") ? WizardPage::nbpInizia
                           : button == std::string("Button2")  ? WizardPage::nbpNoteAgg
                                                               : WizardPage::nbpRisultati);
        Click(button);
        EXPECT_FALSE(window.isVisible()) << button;
    }
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.show();
    Click("Button1");
    EXPECT_TRUE(window.isVisible()) << "the optional page's Annulla does nothing";
}

TEST_F(OpenWindow, InterrompiSetsTheFlagAndLogs) {
    wizard->SelectPage(WizardPage::nbpElaborazione);
    auto* abort = Find<QPushButton>("BtnAbort");
    EXPECT_FALSE(abort->isEnabled()) << "enabled only while a transfer runs";
    // A disabled button ignores the click, so it is enabled by hand here; no transfer runs in this
    // test.
    window.SetAbortEnabled(true);
    Click("BtnAbort");
    EXPECT_TRUE(state.AbortRequested);
    EXPECT_TRUE(
        Find<QPlainTextEdit>("memUserLog")->toPlainText().contains("Processo interrotto dall'utente"));
}

TEST_F(OpenWindow, TitleDoubleClickSendsOneNotificationOnly) {
    auto* title = Find<QLabel>("lbInfoTitle");
    QTest::mouseDClick(title, Qt::LeftButton);
    QTest::mouseDClick(title, Qt::LeftButton);
    EXPECT_TRUE(state.ForcedUpdate);
    std::vector<ReceivedRequest> requests = backOffice.Requests();
    // Two double clicks, one request: the second must not notify again. The size is asserted
    // before the first element is read.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].jsonValid);
    EXPECT_EQ(requests[0].json["body"], "É stato forzato l'aggiornamento con doppio click sul titolo");
}

TEST_F(OpenWindow, TheTimeoutEndsTheProcessOnlyWhileEnabledAndServed) {
    // The wait covers three intervals, 60 ms against 20, so a timer that ran while disabled would
    // have fired by now.
    window.TimeoutTimer().setInterval(20);
    QTest::qWait(60); // disabled: serving events ends nothing
    window.SetTimeoutTimerEnabled(true);
    // The timer fires only when events are served; its message box is closed as it opens.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    closer.start(10);
    // ProcessEnded is thrown while qWait serves the timer, and leaves the wait early. The 2000 ms
    // are only the limit after which the test fails.
    try {
        QTest::qWait(2000);
        FAIL() << "the process did not end";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.exitCode, 1);
    }
}

TEST_F(OpenWindow, TheNotesPageIsShownLocallyOnly) {
    dir.Write("Aggiornamenti.html",
              "<p>Nuove funzioni del magazzino</p><img src=\"http://127.0.0.1:1/x.png\">");
    window.ShowNotesPage(dir.File("Aggiornamenti.html"));
    auto* notes = Find<LocalOnlyBrowser>("wwwNoteAgg");
    EXPECT_TRUE(notes->toPlainText().contains("Nuove funzioni del magazzino"));
    // The image is also asked for directly, since a picture missing from the page would not show
    // in its plain text. An empty result means that nothing was fetched for the http address.
    EXPECT_TRUE(notes->loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:1/x.png"))
                    .toByteArray()
                    .isEmpty());

    // A second "Avanti >" writes the new notes over the same page file.
    dir.Write("Aggiornamenti.html", "<p>Nuove funzioni della contabilità</p>");
    // The path is the same as before, so the new text appears only if the page is read again and
    // not kept because its address has not changed.
    window.ShowNotesPage(dir.File("Aggiornamenti.html"));
    EXPECT_TRUE(notes->toPlainText().contains("contabilità"));
    EXPECT_FALSE(notes->toPlainText().contains("magazzino"));
}

TEST_F(OpenWindow, ThePassiveModeClickIsStored) {
    auto* box = Find<QCheckBox>("cbPassiveMode");
    EXPECT_TRUE(box->isChecked()) << "on by default";
    // The click goes near the left edge, where the check mark is. A check box reacts only over its
    // mark and text, and the centre of a wide one can lie beyond both.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    // The default passed is true, so false can only come from a value that the click stored.
    EXPECT_FALSE(registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", true));
}

TEST_F(OpenWindow, EachDialogReturnsItsResultThroughTheWindow) {
    // Queues the click before the dialog exists; it runs once the dialog's modal loop serves
    // events. That is why each clickIn stands before the call that shows the dialog, and why the
    // name is captured by value: clickIn has returned by then.
    auto clickIn = [](const char* buttonName) {
        QMetaObject::invokeMethod(
            qApp,
            [buttonName] {
                QWidget* dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                QTest::mouseClick(dialog->findChild<QPushButton*>(buttonName), Qt::LeftButton);
            },
            Qt::QueuedConnection);
    };
    clickIn("btnOk");
    EXPECT_EQ(window.ShowBackupMemorandum(), DialogResult::Ok);
    clickIn("btnAnnulla");
    EXPECT_EQ(window.ShowBackupMemorandum(), DialogResult::Cancel);
    clickIn("btnOk");
    EXPECT_EQ(window.ShowDaysGoneDisclaimer("15/03/2023"), DialogResult::Ok);
    clickIn("btnAnnulla");
    EXPECT_EQ(window.ShowDaysGoneDisclaimer("15/03/2023"), DialogResult::Cancel);
    dir.Write("com.html", "<p>Leggere con attenzione</p>");
    clickIn("btnOk");
    EXPECT_EQ(window.ShowCommunication(dir.File("com.html")), DialogResult::Ok);
}

// The locked-files dialog through the window, over a file a process of the test holds open:
// "Riprova" keeps it open while the file is held and ends it with Ok once the holder let go.
TEST_F(WindowFixture, TheLockedFilesDialogListsAgainUntilTheHolderLetsGo) {
    const std::string folder = dir.File("Velmar");
    dir.Write("Velmar/VELMAR.EXE", "the suite's program");
    auto holder = std::make_unique<FileHolder>(folder + "/VELMAR.EXE");
    // One function gives the first list and is handed to the dialog for listing again, so both
    // look at the same folder in the same way.
    auto listAgain = [&] { return ListLockedFiles(window, folder, false); };
    std::vector<platform::TNetFileInfo> files = listAgain();
    // Exactly one file must be listed, as the last case compares the grid with files[0].
    ASSERT_EQ(files.size(), 1u);

    // The case that releases the holder comes last, so the file stays held through the other two.
    struct Case {
        const char* how;
        std::function<void(QWidget& dialog)> answer;
        DialogResult result;
    } cases[] = {
        {"Ignora",
         [](QWidget& d) { QTest::mouseClick(d.findChild<QPushButton*>("btnIgnora"), Qt::LeftButton); },
         DialogResult::Ignore},
        {"Interrompi aggiornamento",
         [](QWidget& d) { QTest::mouseClick(d.findChild<QPushButton*>("btnInterrompi"), Qt::LeftButton); },
         DialogResult::Abort},
        {"Riprova while held, then after the holder ended",
         [&](QWidget& d) {
             auto* grid = d.findChild<QTableWidget*>("dbgrFiles");
             ASSERT_EQ(grid->rowCount(), 1);
             EXPECT_EQ(grid->item(0, 0)->text().toStdString(), files[0].Path);
             EXPECT_EQ(grid->item(0, 1)->text().toStdString(), files[0].UserName);
             // The first click lists the file again, still one row, and the dialog stays open.
             // After Release the second click finds an empty list, which ends the dialog with Ok.
             QTest::mouseClick(d.findChild<QPushButton*>("btnRiprova"), Qt::LeftButton);
             EXPECT_TRUE(d.isVisible()) << "the file is still held";
             EXPECT_EQ(grid->rowCount(), 1);
             holder->Release();
             QTest::mouseClick(d.findChild<QPushButton*>("btnRiprova"), Qt::LeftButton);
         },
         DialogResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Queued before ShowLockedFiles, which blocks, so the answer runs inside the dialog's
        // loop. The case can be captured by reference because it outlives that call.
        QMetaObject::invokeMethod(
            qApp,
            [&c] {
                QWidget* dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->objectName().toStdString(), "TF_Rinnovo_NetFiles");
                c.answer(*dialog);
                // A case that leaves the dialog open fails, and hiding the dialog ends its modal
                // loop, so that the test cannot hang there.
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "the dialog is still open";
                    dialog->hide();
                }
            },
            Qt::QueuedConnection);
        EXPECT_EQ(window.ShowLockedFiles(files, listAgain), c.result);
    }
}

TEST_F(OpenWindow, AvantiOnTheFirstPageStartsTheServerCheck) {
    // Nothing listens where the deployment file points: the check ends in an error box, closed as
    // it opens.
    BoxCloser closer;
    // The click returns only after the error box is closed, so the closer must already be running
    // and the log is complete when it is read.
    Click("BtnDownload");
    EXPECT_NE(Results().find("Connessione a"), std::string::npos);
}

TEST_F(WindowFixture, TheCaptionIsExactlyTheStartupsAndTheWindowOpensCentred) {
    ASSERT_EQ(Open(), std::nullopt);
    EXPECT_EQ(window.windowTitle().toStdString(), wizard->Caption());
    // rfind with position 0 looks at the start only, so this checks that the caption begins with
    // these words, whatever follows them.
    EXPECT_EQ(wizard->Caption().rfind("Velmar - Rinnovo", 0), 0u);
    // A display name of its own would be appended by Qt to every caption.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(window.windowIconText(), "Velmar Rinnovo") << "the task bar's name";
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The distance is the horizontal offset plus the vertical one: 15 and 20 pixels make 35 and
    // pass, 25 and 20 make 45 and fail. The slack leaves room for the window's frame and for
    // rounding.
    QPoint offset = window.frameGeometry().center() - screen.center();
    EXPECT_LE(offset.manhattanLength(), 40) << "window at " << window.x() << "," << window.y();
}

TEST_F(WindowFixture, AFailingDirectStartEndsInTheErrorBoxOnThePageReached) {
    // After a self-update, with the server out of reach: the backup is confirmed, then the error
    // box is closed as it opens.
    BoxCloser closer("btnOk");
    std::optional<int> ended;
    // The handler given to the window throws ProcessEnded, so a start that tried to end the
    // process would fail here. The result is declared outside because the macro runs the statement
    // in a block of its own.
    ASSERT_NO_THROW(ended = Open({"MIRROREXE", "FTPDIRECT"}));
    EXPECT_EQ(ended, std::nullopt) << "the window opens";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.CurrentPage(), WizardPage::nbpRisultati)
        << "the failed connection's page, not the first";
    EXPECT_TRUE(wizard->StartupFailed());
    EXPECT_NE(Results().find("Connessione a"), std::string::npos);
}

TEST_F(WindowFixture, ARefusedBackupInTheDirectStartEndsTheProgramWithoutConnecting) {
    BoxCloser closer("btnAnnulla");
    // Refusing the backup gives exit code 0, an ordinary end and not a failure. The log checked
    // below shows that the refusal came before any connection was tried.
    EXPECT_EQ(Open({"MIRROREXE", "FTPDIRECT"}), std::optional<int>(0));
    EXPECT_FALSE(window.isVisible()) << "the window never opens";
    EXPECT_EQ(Results().find("Connessione a"), std::string::npos);
}

TEST(ItalianTranslation, QtsOwnButtonsReadItalian) {
    // The translation must be in place before the box is built, because the standard buttons take
    // their text when they are created.
    ASSERT_TRUE(InstallItalianTranslation(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, "Velmar - Rinnovo", "Riprovare?",
                    QMessageBox::Yes | QMessageBox::No);
    // The ampersand only marks the shortcut letter and may stand anywhere in a translated text, so
    // it is removed before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&').toStdString(), "Sì");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&').toStdString(), "No");
    // Looks up the same text in the catalogue by Qt's own context and source, which shows that the
    // button's word comes from the installed translation.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'),
              QCoreApplication::translate("QPlatformTheme", "&Yes").remove('&'));
}
