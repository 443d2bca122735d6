// Renders every page of the wizard window and every dialog into PNG files, so anyone can look at
// what the operator sees: rinnovo_screenshots <folder>. Run under a display (./run screenshots
// uses Xvfb).
#include "gui/TF_Rinnovo.h"
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"
#include "wizard/PageTexts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStringList>
#include <cstdio>

namespace {

// Works the same for the wizard window and for a dialog, because show() returns at once where
// exec() would wait for an answer. The events are served before grab(), so that the layout and the
// first paint are done when the picture is taken. A picture that cannot be written is reported on
// stderr and the run goes on to the next one.
void Save(QWidget& widget, const QString& folder, const QString& name) {
    widget.show();
    QApplication::processEvents();
    QString path = folder + "/" + name + ".png";
    if (!widget.grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The processing page in the middle of a run and the results page at its end, as the update
// run's flow test left them here ("label NAME TEXT", "bar NAME POSITION MAXIMUM"; log lines).
void ShowRunState(TF_Rinnovo& window, const QString& folder) {
    // A missing file simply fails to open and leaves its page as it is.
    QFile processing(folder + "/processing-page.txt");
    if (processing.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(processing.readAll()).split('\n')) {
            // The name is the second word and the text is everything from the third on, spaces
            // included: "label lbOp Aggiornamento dei programmi" sets lbOp to "Aggiornamento dei
            // programmi". An empty line splits into one part and matches neither form.
            QStringList parts = line.split(' ');
            if (parts.size() >= 3 && parts[0] == "label")
                window.SetLabel(parts[1].toStdString(), line.section(' ', 2).toStdString());
            else if (parts.size() == 4 && parts[0] == "bar") {
                // The line gives the position before the maximum, but the maximum is set first, so
                // that the position falls in its own range: "bar pbarProgrammi 6 10" sets 10 and
                // then 6.
                window.SetProgressMax(parts[1].toStdString(), parts[3].toInt());
                window.SetProgress(parts[1].toStdString(), parts[2].toInt());
            }
        }
    // Empty lines are skipped here, so the newline that ends the file adds no blank result line.
    QFile results(folder + "/results-page.txt");
    if (results.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(results.readAll()).split('\n', Qt::SkipEmptyParts))
            window.AddResultLine(line.toStdString());
}

const char kSampleNotes[] = "<html><body style='font-family: Tahoma; font-size: 8pt'>"
                            "<h3>Aggiornamenti per il database VELMAR (livello 40 &rarr; 42)</h3>"
                            "<p><b>Contabilità generale</b> &ndash; Nuovo prospetto IVA annuale.</p>"
                            "<p><b>Magazzino</b> &ndash; Inventario per ubicazione più rapido.</p>"
                            "</body></html>";

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    // The notes page the wizard built from the sample release, when the flow test left it here;
    // a small page of its own otherwise.
    QString notes = folder + "/notes-page.html";
    if (!QFile::exists(notes)) {
        // The stand-alone page gets a name of its own. Written as notes-page.html, it would be
        // taken on the next run for the page the flow test left.
        notes = folder + "/sample-notes.html";
        QFile file(notes);
        if (file.open(QIODevice::WriteOnly))
            file.write(kSampleNotes);
    }

    TF_Rinnovo window;
    window.SetCaption("Velmar - Rinnovo 1.0.0.1");
    window.ShowNotesPage(notes.toStdString());
    // The processing page's file alone decides between the flow test's state and the fixed sample
    // below; ShowRunState then looks for the results file itself.
    if (QFile::exists(folder + "/processing-page.txt")) {
        ShowRunState(window, folder);
    } else {
        window.AddResultLine("20/12/2026 19:44:33 Connessione al servizio NOLVO");
        window.AddResultLine("20/12/2026 19:45:02 Aggiornamento terminato");
        window.SetProgressMax("pbarProgrammi", 10);
        window.SetProgress("pbarProgrammi", 6);
        window.SetLabel("lbSQLnote", "Script 000041: nuove tabelle del magazzino");
    }
    window.SetSearchAnimationActive(true);
    // No wizard drives the window here, so the header has to be set by hand after each page
    // change. The index leads the file name, which keeps the pictures in page order.
    for (int i = 0; i < kWizardPageCount; ++i) {
        WizardPage page = static_cast<WizardPage>(i);
        window.ShowPage(page);
        window.SetHeader(PageTitle(page), PageDescription(page));
        Save(window, folder, QString("%1-%2").arg(i).arg(PageName(page)));
    }
    // The processing page is taken a second time with its debug box, zip bar and disconnect panel
    // showing. This comes after the loop because those stay on once set and would otherwise appear
    // in the plain pictures too.
    window.ShowPage(WizardPage::nbpElaborazione);
    window.SetHeader(PageTitle(WizardPage::nbpElaborazione), PageDescription(WizardPage::nbpElaborazione));
    window.SetDebugBoxVisible(true);
    window.AddDebugLine("20/12/2026 19:44:33 FDEBUGDOWNLOAD=False");
    window.SetZipProgressVisible(true);
    window.SetProgress("pbZip", 40);
    window.SetDisconnectPanelVisible(true);
    window.SetCaption("Velmar - Rinnovo (DEBUG) 1.0.0.1");
    Save(window, folder, "5-nbpElaborazione-debug");
    window.hide();

    // The dialogs are children of the window but live on the stack. Declared after it, they are
    // destroyed first and leave its list of children, so the window never tries to delete them.
    TF_Rinnovo_DisclaimerSalvataggio memorandum(&window);
    Save(memorandum, folder, "TF_Rinnovo_DisclaimerSalvataggio");
    TF_Rinnovo_DisclaimerDaysGone daysGone(&window);
    daysGone.SetHeaderDate("15/03/2023");
    Save(daysGone, folder, "TF_Rinnovo_DisclaimerDaysGone");
    TF_Rinnovo_Comunicazione communication(&window);
    communication.LoadPage(notes);
    Save(communication, folder, "TF_Rinnovo_Comunicazione");
    TF_Rinnovo_NetFiles lockedFiles(&window);
    lockedFiles.SetRows({
        {"mario (192.168.1.20)", "/opt/velmar/VELMAR.EXE", 1, 1, 0},
        {"giulia (192.168.1.31)", "/opt/velmar/Moduli/MAGAZZINO.DLL", 2, 1, 0},
        {"root", "/opt/velmar/VelmarAgent.EXE", 3, 1, 0},
    });
    Save(lockedFiles, folder, "TF_Rinnovo_NetFiles");
    return 0;
}
