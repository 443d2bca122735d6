/*
 * Drives the dialog that reports locked program files, through its child widgets and its result
 * codes. The rows go in through SetRows and are read back from the grid as plain text, while a
 * list function supplied by the test stands in for the real search for open files. The first test
 * checks the look of the dialog without running it. The other two run it with ExecWhile, press
 * buttons while it is open and translate the returned code with ResultOf.
 */
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"

#include "gui/DialogTesting.h"

#include <QHeaderView>
#include <QTableWidget>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Two openers of the suite's files: a workstation through the file-sharing server, and a
// program running on this computer.
std::vector<NetFileRow> TwoOpeners() {
    return {
        {"mario (192.168.1.20)", "/opt/velmar/VELMAR.EXE", 1, 1, 0},
        {"root", "/opt/velmar/Moduli/MAGAZZINO.DLL", 2, 3, 2},
    };
}

QTableWidget* Grid(const QDialog& dialog) {
    return Child<QTableWidget>(dialog, "dbgrFiles");
}

// Gives one inner vector per grid row, cells in column order. The path comes first and the user
// second, the reverse of the order in which TwoOpeners fills a NetFileRow.
std::vector<std::vector<std::string>> Shown(const QDialog& dialog) {
    return GridCells(*Grid(dialog));
}

TEST(TF_Rinnovo_NetFiles, ShowsItsTextsTheGridAndTheButtonRow) {
    TF_Rinnovo_NetFiles dialog;
    EXPECT_EQ(dialog.objectName().toStdString(), "TF_Rinnovo_NetFiles");
    ExpectTexts(dialog, "Trovati file condivisi che sono bloccati",
                {
                    {"lbTitolo", "Alcuni files di Velmar sono bloccati", true},
                    {"lbDescrizione",
                     "I file che seguono sono bloccati da Windows. Controllare che non ci siano PC sui quali "
                     "è aperto Velmar. Se sei sicuro che nessuno sta usando Velmar, prova a usare il bottone "
                     "\"Forza sblocco file\". Consiglio: prova prima a spegnere i PC in rete e scegli "
                     "\"Riprova\"."},
                    {"btnRiprova", "Riprova"},
                    {"btnIgnora", "Ignora"},
                    {"btnInterrompi", "Interrompi aggiornamento"},
                    {"btnForzaSblocco", "Forza sblocco file"},
                });
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnRiprova")->isDefault());
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnForzaSblocco")->isEnabled());
    EXPECT_FALSE(Child<QLabel>(dialog, "imgHeader")->pixmap().isNull());
    EXPECT_EQ(Child<QWidget>(dialog, "panTop")->palette().color(QPalette::Window), QColor(Qt::white));

    // The grid is checked before any rows are set, so titles, widths and edit settings must come
    // from the dialog itself and not from SetRows.
    const QTableWidget* grid = Grid(dialog);
    struct Column {
        const char* title;
        int width;
    };
    const Column columns[] = {{"Nome file", 450}, {"Utente", 200}};
    // This has to be an ASSERT: the loop below uses the grid's column number as an index into
    // columns, and a third grid column would read past the end of the array.
    ASSERT_EQ(grid->columnCount(), static_cast<int>(std::size(columns)));
    for (int column = 0; column < grid->columnCount(); ++column) {
        SCOPED_TRACE(columns[column].title);
        const QTableWidgetItem* title = grid->horizontalHeaderItem(column);
        EXPECT_EQ(title->text().toStdString(), columns[column].title);
        // The mask drops the vertical flags, so only the horizontal centring of the title is
        // compared.
        EXPECT_EQ(Qt::Alignment(title->textAlignment()) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(grid->columnWidth(column), columns[column].width);
    }
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    dialog.SetRows(TwoOpeners());
    dialog.show();
    // The size is read after show, when the layout has been applied and could have enlarged the
    // dialog.
    EXPECT_EQ(dialog.size(), QSize(681, 396));
    // The header length is the sum of the column widths, 450 + 200 = 650 pixels, which has to fit
    // inside the 681 pixel dialog together with its margins and the grid's frame.
    EXPECT_GE(grid->viewport()->width(), grid->horizontalHeader()->length()) << "no scrolling sideways";
    EXPECT_EQ(Shown(dialog), (std::vector<std::vector<std::string>>{
                                 {"/opt/velmar/VELMAR.EXE", "mario (192.168.1.20)"},
                                 {"/opt/velmar/Moduli/MAGAZZINO.DLL", "root"},
                             }));
    EXPECT_EQ(grid->currentRow(), 0);

    // "Forza sblocco file" at the right edge, after the three answers.
    const int forceLeft = Child<QPushButton>(dialog, "btnForzaSblocco")->geometry().left();
    // Each answer must end to the left of the point where the force button begins, so the check
    // covers both order and overlap.
    for (const char* name : {"btnRiprova", "btnIgnora", "btnInterrompi"}) {
        EXPECT_LT(Child<QPushButton>(dialog, name)->geometry().right(), forceLeft) << name;
    }
    // With the width of 681 checked above, the button's right edge has to lie at pixel 661 or
    // beyond.
    EXPECT_GE(Child<QPushButton>(dialog, "btnForzaSblocco")->geometry().right(), dialog.width() - 20);
}

TEST(TF_Rinnovo_NetFiles, EachButtonGivesItsResult) {
    // Pairs a way of closing the dialog with both values it must give: the raw code from the
    // dialog and the result that ResultOf makes of it.
    struct Case {
        Answer answer;
        NetFilesResult result;
    };
    const Case cases[] = {
        {{"Ignora", [](QDialog& d) { Click(d, "btnIgnora"); }, TF_Rinnovo_NetFiles::IgnoreCode},
         NetFilesResult::Ignore},
        {{"Interrompi aggiornamento", [](QDialog& d) { Click(d, "btnInterrompi"); },
          TF_Rinnovo_NetFiles::AbortCode},
         NetFilesResult::Abort},
        {{"Riprova, nothing left", [](QDialog& d) { Click(d, "btnRiprova"); }, TF_Rinnovo_NetFiles::OkCode},
         NetFilesResult::Ok},
        {{"Enter on the first focus, nothing left", [](QDialog& d) { PressEnter(d); },
          TF_Rinnovo_NetFiles::OkCode},
         NetFilesResult::Ok},
        {{"Forza sblocco file does nothing, then Ignora",
          [](QDialog& d) {
              // The press must leave the dialog open. The Ignora that follows is what ends it, so
              // the expected code is that of Ignora.
              Click(d, "btnForzaSblocco");
              EXPECT_TRUE(d.isVisible());
              Click(d, "btnIgnora");
          },
          TF_Rinnovo_NetFiles::IgnoreCode},
         NetFilesResult::Ignore},
        {{"hidden by the program", [](QDialog& d) { d.hide(); }, QDialog::Rejected}, NetFilesResult::Abort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.how);
        TF_Rinnovo_NetFiles dialog;
        dialog.SetRows(TwoOpeners());
        // The two rows stay in the grid, but a new check finds nothing. That is why Riprova and
        // Enter end with Ok here, while the other answers close the dialog whatever the list
        // holds.
        dialog.SetListFunction([] { return std::vector<NetFileRow>{}; });
        const int code = ExecWhile(dialog, [&] { c.answer.give(dialog); });
        EXPECT_EQ(code, c.answer.result);
        // ResultOf is not one to one: the dialog's own AbortCode and Qt's Rejected, left by a
        // plain hide, both become Abort.
        EXPECT_EQ(TF_Rinnovo_NetFiles::ResultOf(code), c.result);
    }
}

// "Riprova" lists again: the dialog stays open with the new rows while files are held, keeps
// the rows when the check fails, and ends with Ok once nothing is left.
TEST(TF_Rinnovo_NetFiles, RiprovaShowsTheNewRowsUntilNothingIsLeft) {
    TF_Rinnovo_NetFiles dialog;
    dialog.SetRows(TwoOpeners());
    // One function per press of Riprova, used in order: one opener left, a check that throws,
    // nothing left.
    std::vector<std::function<std::vector<NetFileRow>()>> checks = {
        [] { return std::vector<NetFileRow>{TwoOpeners()[1]}; },
        []() -> std::vector<NetFileRow> { throw std::runtime_error("/proc non leggibile"); },
        [] { return std::vector<NetFileRow>{}; },
    };
    size_t calls = 0;
    // The counter moves on before the check runs, so the check that throws is counted too. A
    // fourth call would make at() throw instead of repeating an answer.
    dialog.SetListFunction([&] { return checks.at(calls++)(); });

    const int code = ExecWhile(dialog, [&] {
        Click(dialog, "btnRiprova");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Shown(dialog),
                  (std::vector<std::vector<std::string>>{{"/opt/velmar/Moduli/MAGAZZINO.DLL", "root"}}));
        // The value comes from the second opener, which shows that the dialog's own rows were
        // replaced along with the text in the grid.
        EXPECT_EQ(dialog.Rows().at(0).locks, 2u);
        Click(dialog, "btnRiprova");
        EXPECT_TRUE(dialog.isVisible()) << "after a check that failed";
        // The exception must not get out of the button's handler, and the single row from the
        // first check has to survive it.
        EXPECT_EQ(Shown(dialog).size(), 1u);
        Click(dialog, "btnRiprova");
    });
    EXPECT_EQ(TF_Rinnovo_NetFiles::ResultOf(code), NetFilesResult::Ok);
    EXPECT_EQ(calls, 3u);
    // The empty list also reaches the grid, so no old row remains after the dialog has ended with
    // Ok.
    EXPECT_EQ(Grid(dialog)->rowCount(), 0);
}

} // namespace
