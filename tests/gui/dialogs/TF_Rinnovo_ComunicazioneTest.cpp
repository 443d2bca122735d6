/*
 * Checks the dialog that shows an HTML page to the user and can print it. The fixture writes the
 * page into a temporary folder and loads it, so each test starts with the page already in the
 * browser widget. Printing is tested twice: once with a chooser that replaces the printer dialog
 * and sends the output to a PDF, and once through the real QPrintDialog. In both cases the dialog
 * has to stay open until btnOk is clicked.
 */
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"

#include "gui/DialogTesting.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBrowser>

#include <filesystem>

namespace {

// The page as the notes step writes it: Windows-1252, CR LF.
const char* const PageBytes =
    "<html><head><title>Avviso importante</title></head><body>\r\n"
    "<p style=\"margin-top: 0; margin-bottom: 0\"><font face=\"Trebuchet MS\" "
    "color=\"#000000\" size=\"3\">\r\n"
    "Dal prossimo mese il servizio cambier\xE0 indirizzo: perch\xE9 \xE8 importante.\r\n"
    "</font></p>\r\n"
    "</body></html>\r\n";

class Comunicazione : public ::testing::Test {
protected:
    void SetUp() override {
        m_files.Write("Comunicazione.html", PageBytes);
        m_dialog.LoadPage(QString::fromStdString(m_files.File("Comunicazione.html")));
    }

    // The browser is looked up by object name, so renaming the widget in the dialog breaks these
    // tests.
    QTextBrowser* Browser() { return Child<QTextBrowser>(m_dialog, "wwwComunicazione"); }

    TempDir m_files;
    TF_Rinnovo_Comunicazione m_dialog;
};

TEST_F(Comunicazione, RedWindowWithItsBandsAndButtons) {
    ExpectTexts(
        m_dialog, "ATTENZIONE",
        {
            {"lbTitolo", "Comunicazione importante", true},
            {"lbSottotitolo",
             "Questo messaggio viene visualizzato perché rilevante nell'utilizzo di Velmar. Leggerlo con "
             "attenzione.",
             true},
            {"btnStampa", "Stampa questo messaggio"},
            {"btnOk", "Ho letto, chiudi la finestra"},
        });
    auto* title = Child<QLabel>(m_dialog, "lbTitolo");
    auto* subtitle = Child<QLabel>(m_dialog, "lbSottotitolo");
    EXPECT_EQ(title->font().pointSize(), 16);
    EXPECT_EQ(title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(subtitle->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The title takes its colour from the application palette and is compared with that, whereas
    // the subtitle has a fixed white.
    EXPECT_EQ(title->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::HighlightedText));
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), QColor(Qt::white));

    // Red as drawn: the window's margin and the bands' background.
    m_dialog.show();
    const QImage shot = m_dialog.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::red));
    // Sampled one pixel inside the label's corner, because in the middle a letter could cover the
    // background.
    EXPECT_EQ(shot.pixelColor(title->geometry().topLeft() + QPoint(1, 1)), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(subtitle->geometry().topLeft() + QPoint(1, 1)), QColor(Qt::red));
}

TEST_F(Comunicazione, ShowsThePageFile) {
    // The page bytes E0, E9 and E8 must come out as à, é and è. Read as UTF-8 they would be
    // invalid and the words would not match.
    const QString text = Browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("il servizio cambierà indirizzo: perché è importante.")))
        << text.toStdString();
}

// The page was read at once: the caller deletes the file while the dialog is still up.
TEST_F(Comunicazione, KeepsThePageWhenTheFileIsGone) {
    std::filesystem::remove(m_files.File("Comunicazione.html"));
    m_dialog.show();
    EXPECT_TRUE(Browser()->toPlainText().contains(QStringLiteral("perché è importante.")));
}

TEST_F(Comunicazione, PrintingLeavesTheDialogOpen) {
    const QString pdf = QString::fromStdString(m_files.File("stampa.pdf"));
    bool userPrints = false;
    int asked = 0;
    // The chooser stands in for the printer dialog: it sets up the printer and its return value
    // says whether to print. It captures userPrints by reference, so changing the variable between
    // two clicks changes the next answer.
    m_dialog.SetPrinterChooser([&](QPrinter& printer) {
        ++asked;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return userPrints;
    });

    const int result = ExecWhile(m_dialog, [&] {
        // The user gives up in the printer dialog: nothing is printed.
        Click(m_dialog, "btnStampa");
        EXPECT_EQ(asked, 1);
        // The output file name was already set when the chooser returned false, so a missing file
        // shows that the refusal stopped the printing.
        EXPECT_FALSE(QFile::exists(pdf));
        EXPECT_TRUE(m_dialog.isVisible());

        userPrints = true;
        Click(m_dialog, "btnStampa");
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(m_dialog.isVisible());
        QFile printed(pdf);
        ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
        const QByteArray bytes = printed.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF-"));
        // The character after "/Page" matters: "/Type /Pages" marks the page tree, and matching it
        // would pass without any real page.
        EXPECT_TRUE(bytes.contains("/Type /Page\n") || bytes.contains("/Type /Page ")) << bytes.size();

        // Enter must not dismiss the message either.
        PressEnter(m_dialog);
        EXPECT_TRUE(m_dialog.isVisible());
        Click(m_dialog, "btnOk");
    });
    EXPECT_EQ(result, QDialog::Accepted);
}

// Without a test's chooser, "Stampa questo messaggio" asks the user through the printer dialog.
TEST_F(Comunicazione, PrintsThroughThePrinterDialog) {
    bool printerDialogShown = false;
    const int result = ExecWhile(m_dialog, [&] {
        // This must be queued before the click. The click does not return while the printer dialog
        // is open, so only a call run by that dialog's own event loop can reach it and dismiss it.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                auto* printerDialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
                printerDialogShown = printerDialog != nullptr;
                // If some other widget is modal, nothing is rejected and the flag stays false,
                // which the check after ExecWhile reports.
                if (printerDialog) {
                    EXPECT_EQ(printerDialog->parentWidget(), &m_dialog);
                    printerDialog->reject();
                }
            },
            Qt::QueuedConnection);
        Click(m_dialog, "btnStampa");
        EXPECT_TRUE(m_dialog.isVisible());
        // Reached only after the printer dialog was dismissed, so a cancelled print still leaves
        // the message to be confirmed.
        Click(m_dialog, "btnOk");
    });
    EXPECT_TRUE(printerDialogShown);
    EXPECT_EQ(result, QDialog::Accepted);
}

} // namespace
