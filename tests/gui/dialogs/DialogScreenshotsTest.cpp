/*
 * Writes a PNG of several dialogs, filled with sample content, into the folder named by an
 * environment variable. Each dialog is built without a parent, given its data and passed to one
 * helper that shows, grabs and hides it. Without the variable the test is skipped, so ordinary
 * runs leave no files behind.
 */
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"

#include "support/TempDir.h"

#include <QDir>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// The object name becomes the file name, so two dialogs with the same one would overwrite each
// other's picture.
void Save(QDialog& dialog, const QDir& folder) {
    dialog.show();
    const QString file = folder.filePath(dialog.objectName() + QStringLiteral(".png"));
    EXPECT_TRUE(dialog.grab().save(file, "PNG")) << file.toStdString();
    dialog.hide();
}

// Pictures of the dialogs for the screenshot job, which names the folder.
TEST(DialogScreenshots, WritesOnePictureOfEachDialog) {
    const QString folderName = qEnvironmentVariable("RINNOVO_SCREENSHOT_DIR");
    if (folderName.isEmpty()) {
        GTEST_SKIP() << "RINNOVO_SCREENSHOT_DIR is not set";
    }
    const QDir folder(folderName);
    // mkpath on "." creates the folder itself with any parents and also succeeds if it already
    // exists.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));

    TF_Rinnovo_DisclaimerSalvataggio memorandum;
    Save(memorandum, folder);

    TF_Rinnovo_DisclaimerDaysGone disclaimer;
    disclaimer.SetHeaderDate(QStringLiteral("15/03/2023"));
    Save(disclaimer, folder);

    TempDir files;
    // The page has to be on disk because LoadPage takes a path; TempDir supplies the place for it.
    files.Write("Comunicazione.html",
                "<html><head><title>Avviso importante</title></head><body>\r\n"
                "<p style=\"margin-top: 0; margin-bottom: 0\"><font face=\"Trebuchet MS\" color=\"#000000\" "
                "size=\"3\">\r\n"
                "<b>Nuova procedura di chiusura d'anno</b><br>Dalla prossima versione la chiusura d'anno "
                "richiede un salvataggio completo del database prima dell'avvio.\r\n"
                "</font></p>\r\n</body></html>\r\n");
    TF_Rinnovo_Comunicazione communication;
    communication.LoadPage(QString::fromStdString(files.File("Comunicazione.html")));
    Save(communication, folder);

    TF_Rinnovo_NetFiles lockedFiles;
    lockedFiles.SetRows({
        {"mario (192.168.1.20)", "/opt/velmar/VELMAR.EXE", 1, 1, 0},
        {"giulia (192.168.1.31)", "/opt/velmar/Moduli/MAGAZZINO.DLL", 2, 1, 0},
        {"root", "/opt/velmar/VelmarAgent.EXE", 3, 1, 0},
    });
    Save(lockedFiles, folder);
}

} // namespace
