/*
 * Checks the dialog that lists users still connected and lets the operator retry, ignore or abort.
 * SetRows fills both the grid and the rows handed to the two close-request handlers, so the tests
 * compare what is shown with what the handlers receive. The buttons that end the dialog give a
 * result code, which ResultOf turns into a LoggedOnResult, while the close-request buttons leave
 * it open. One dialog object serves several rounds, so a new list has to replace the old one
 * completely. The last test saves a picture when a folder is given.
 */
#include "gui/dialogs/TF_Rinnovo_LoggedOn.h"

#include "gui/DialogTesting.h"

#include <QDir>
#include <QHeaderView>
#include <QTableWidget>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Two databases with users, as the users check lists them: one value per field, none alike, so
// a value in the wrong column shows.
std::vector<LoggedOnRow> TwoDatabases() {
    return {
        {"VELMAR", "1841", "Nicolò Amministrazione", "NICOLO", "PC-UFFICIO1", "14/03/2024 08:12:45",
         "Velmar.exe"},
        {"MAGAZZINO", "77", "Magazzino ricambi", "MAGAZ", "PC-MAGAZZINO", "14/03/2024 09:01:02",
         "VelmarAgent.exe"},
    };
}

QTableWidget* Grid(const QDialog& dialog) {
    return Child<QTableWidget>(dialog, "dbgrSYUL");
}

// Returns the cells as rows of strings, so that a whole grid can be compared in one step and a
// value in the wrong column stands out.
std::vector<std::vector<std::string>> Shown(const QDialog& dialog) {
    return GridCells(*Grid(dialog));
}

TEST(TF_Rinnovo_LoggedOn, ShowsItsTextsAndAReadOnlyGridOfWholeRows) {
    TF_Rinnovo_LoggedOn dialog;
    EXPECT_EQ(dialog.objectName().toStdString(), "TF_Rinnovo_LoggedOn");
    ExpectTexts(
        dialog, "Controllo utenti collegati",
        {
            {"lbTitolo", "Alcuni utenti risultano collegati a Velmar", true},
            {"lbDescrizione",
             "Uno o più computer risultano collegati ai dati di Velmar. Chiudere Velmar su questi "
             "computer prima di premere \"Riprova\". Alcuni programmi di Velmar, come Punto vendita e "
             "Conteggi macchine, possono restare aperti durante l'aggiornamento: in questo caso "
             "scegliere \"Ignora\"."},
            {"Button1", "Riprova"},
            {"Button2", "Ignora"},
            {"Button3", "Interrompi l'aggiornamento"},
            {"Button4", "Invia richiesta di chiusura"},
            {"Button5", "Forza chiusura"},
        });
    EXPECT_TRUE(Child<QPushButton>(dialog, "Button1")->isDefault());

    const QTableWidget* grid = Grid(dialog);
    // The entries stand in the order of the grid's columns, since the loop below compares them by
    // index.
    struct Column {
        const char* title;
        int width;
        Qt::Alignment alignment;
    };
    const Column columns[] = {
        {"Database", 80, Qt::AlignLeft},
        {"ID sessione", 60, Qt::AlignRight},
        {"Descrizione utente", 150, Qt::AlignLeft},
        {"Nome utente", 100, Qt::AlignLeft},
        {"Nome PC", 100, Qt::AlignLeft},
        {"Orario di accesso", 120, Qt::AlignLeft},
        {"Programma", 100, Qt::AlignLeft},
    };
    // This has to stop the test on a mismatch, because the loop takes its limit from the grid and
    // would otherwise read past the end of the array.
    ASSERT_EQ(grid->columnCount(), static_cast<int>(std::size(columns)));
    for (int column = 0; column < grid->columnCount(); ++column) {
        SCOPED_TRACE(columns[column].title);
        const QTableWidgetItem* title = grid->horizontalHeaderItem(column);
        EXPECT_EQ(title->text().toStdString(), columns[column].title);
        // The alignment also holds vertical bits, so the mask keeps just the horizontal part for
        // the comparison.
        EXPECT_EQ(Qt::Alignment(title->textAlignment()) & Qt::AlignHorizontal_Mask,
                  columns[column].alignment);
        EXPECT_EQ(grid->columnWidth(column), columns[column].width);
    }
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    // Every column fits in the grid without scrolling sideways.
    dialog.SetRows(TwoDatabases());
    dialog.show();
    // The header's length is the sum of its column widths, with those above 80 + 60 + 150 + 100 +
    // 100 + 120 + 100 = 710 pixels, so the viewport must be at least that wide.
    EXPECT_GE(grid->viewport()->width(), grid->horizontalHeader()->length());
}

// "Riprova" and every end without a button are retries; only "Ignora" and "Interrompi" differ.
TEST(TF_Rinnovo_LoggedOn, EachWayOutGivesItsResult) {
    // Two expectations for each way out: the raw code that ends the dialog, held in the answer,
    // and the meaning ResultOf gives it.
    struct Case {
        Answer answer;
        LoggedOnResult result;
    };
    const Case cases[] = {
        {{"Riprova", [](QDialog& d) { Click(d, "Button1"); }, TF_Rinnovo_LoggedOn::RetryCode},
         LoggedOnResult::Retry},
        {{"Enter on the first focus", [](QDialog& d) { PressEnter(d); }, TF_Rinnovo_LoggedOn::RetryCode},
         LoggedOnResult::Retry},
        {{"Ignora", [](QDialog& d) { Click(d, "Button2"); }, TF_Rinnovo_LoggedOn::IgnoreCode},
         LoggedOnResult::Ignore},
        {{"Interrompi l'aggiornamento", [](QDialog& d) { Click(d, "Button3"); },
          TF_Rinnovo_LoggedOn::AbortCode},
         LoggedOnResult::Abort},
        {{"hidden by the program", [](QDialog& d) { d.hide(); }, QDialog::Rejected}, LoggedOnResult::Retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.how);
        TF_Rinnovo_LoggedOn dialog;
        dialog.SetRows(TwoDatabases());
        const int code = ExecWhile(dialog, [&] { c.answer.give(dialog); });
        EXPECT_EQ(code, c.answer.result);
        // ResultOf must accept QDialog::Rejected as well as the dialog's own codes, because hiding
        // the dialog ends it with that value and has to count as a retry.
        EXPECT_EQ(TF_Rinnovo_LoggedOn::ResultOf(code), c.result);
    }
}

// Each close-request button hands over the rows shown, as often as it is pressed, and the
// dialog waits for the operator to retry; a handler that fails changes nothing.
TEST(TF_Rinnovo_LoggedOn, CloseRequestsGoToTheHandlersAndTheDialogStaysOpen) {
    TF_Rinnovo_LoggedOn dialog;
    dialog.SetRows(TwoDatabases());
    std::vector<std::string> calls;
    // Makes a handler that logs one string for each call: the button's name, then computer and
    // program of each row. The inner lambda copies the button pointer, since the parameter is gone
    // by the time the handler runs, but keeps a reference to calls, which outlives the dialog's
    // run.
    auto record = [&calls](const char* button) {
        return [&calls, button](const std::vector<LoggedOnRow>& rows) {
            std::string call = button;
            for (const LoggedOnRow& row : rows) {
                call += " " + row.computerName + "/" + row.application;
            }
            calls.push_back(call);
        };
    };
    dialog.SetCloseRequestHandler(record("Button4"));
    dialog.SetForceCloseHandler(record("Button5"));

    const int code = ExecWhile(dialog, [&] {
        // Button4 is pressed again after Button5 to show that a request neither disables its
        // button nor uses up the handler.
        Click(dialog, "Button4");
        EXPECT_TRUE(dialog.isVisible());
        Click(dialog, "Button5");
        Click(dialog, "Button4");
        EXPECT_TRUE(dialog.isVisible());

        // Takes the place of the recording handler while the dialog is open. The exception must
        // not leave the dialog's click handling, as Qt does not support exceptions passing through
        // its event loop.
        dialog.SetCloseRequestHandler([](const std::vector<LoggedOnRow>&) {
            throw std::runtime_error("Impossibile trovare l'indirizzo del computer \"PC-UFFICIO1\"");
        });
        Click(dialog, "Button4");
        EXPECT_TRUE(dialog.isVisible()) << "after a failing handler";
        // The retry button still has to work after the failure; it is what ends the run.
        Click(dialog, "Button1");
    });
    EXPECT_EQ(TF_Rinnovo_LoggedOn::ResultOf(code), LoggedOnResult::Retry);
    const std::string both = " PC-UFFICIO1/Velmar.exe PC-MAGAZZINO/VelmarAgent.exe";
    // Four requests were clicked but three are logged, in the order of the clicks, because the
    // last one went to the handler that throws.
    EXPECT_EQ(calls, (std::vector<std::string>{"Button4" + both, "Button5" + both, "Button4" + both}));
}

// The dialog is made once and shown again after every retry with the rows of the new check.
TEST(TF_Rinnovo_LoggedOn, EachRetryShowsOnlyTheRowsOfTheNewCheck) {
    TF_Rinnovo_LoggedOn dialog;
    dialog.SetRows(TwoDatabases());
    EXPECT_EQ(Shown(dialog), (std::vector<std::vector<std::string>>{
                                 {"VELMAR", "1841", "Nicolò Amministrazione", "NICOLO", "PC-UFFICIO1",
                                  "14/03/2024 08:12:45", "Velmar.exe"},
                                 {"MAGAZZINO", "77", "Magazzino ricambi", "MAGAZ", "PC-MAGAZZINO",
                                  "14/03/2024 09:01:02", "VelmarAgent.exe"},
                             }));
    // Filling the grid makes the first row the current one.
    EXPECT_EQ(Grid(dialog)->currentRow(), 0);
    // Ends the first round, so that the same object is then filled and run a second time.
    EXPECT_EQ(ExecWhile(dialog, [&] { Click(dialog, "Button1"); }), TF_Rinnovo_LoggedOn::RetryCode);

    // One program closed meanwhile; the one still listed keeps its place in the handlers' rows.
    dialog.SetRows({TwoDatabases()[1]});
    std::vector<std::string> sentTo;
    dialog.SetCloseRequestHandler([&](const std::vector<LoggedOnRow>& rows) {
        for (const LoggedOnRow& row : rows) {
            sentTo.push_back(row.computerName);
        }
    });
    const int code = ExecWhile(dialog, [&] {
        EXPECT_EQ(Shown(dialog).size(), 1u);
        // Index 4 is the computer name, the fifth column of the grid.
        EXPECT_EQ(Shown(dialog).at(0).at(4), "PC-MAGAZZINO");
        // Sent before the dialog is ended, so the handler gets the rows of this round; a single
        // name in sentTo proves that the earlier ones are gone.
        Click(dialog, "Button4");
        Click(dialog, "Button2");
    });
    EXPECT_EQ(TF_Rinnovo_LoggedOn::ResultOf(code), LoggedOnResult::Ignore);
    EXPECT_EQ(sentTo, std::vector<std::string>{"PC-MAGAZZINO"});

    // An empty list is valid input and must clear the grid and the stored rows alike.
    dialog.SetRows({});
    EXPECT_EQ(Grid(dialog)->rowCount(), 0);
    EXPECT_TRUE(dialog.Rows().empty());
}

// A picture of the dialog for the screenshot job, which names the folder.
TEST(TF_Rinnovo_LoggedOnScreenshot, WritesItsPicture) {
    const QString folderName = qEnvironmentVariable("RINNOVO_SCREENSHOT_DIR");
    if (folderName.isEmpty()) {
        GTEST_SKIP() << "RINNOVO_SCREENSHOT_DIR is not set";
    }
    const QDir folder(folderName);
    // Creates the folder if needed; without it the save below could only fail, so the test stops
    // here.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    TF_Rinnovo_LoggedOn dialog;
    dialog.SetRows(TwoDatabases());
    // Shown before it is grabbed, so that the picture has the final layout.
    dialog.show();
    const QString file = folder.filePath(dialog.objectName() + QStringLiteral(".png"));
    EXPECT_TRUE(dialog.grab().save(file, "PNG")) << file.toStdString();
}

} // namespace
