/*
 * Connects the wizard, runs its start-up, then centres and shows the window unless the start-up
 * ended the program or asked for a close.
 */
#include "gui/WizardWindow.h"

#include "common/ExitCodes.h"
#include "gui/TF_Rinnovo.h"
#include "wizard/Wizard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

std::optional<int> OpenWizardWindow(TF_Rinnovo& window, Wizard& wizard) {
    window.SetWizard(&wizard);
    if (wizard.FormCreate() == Wizard::StartOutcome::EndProcess)
        return kExitFailed;
    // A close requested during FormCreate comes before the window was ever shown, so it has to be
    // honoured here, ahead of show().
    if (window.CloseRequested())
        return kExitDone;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect available = screen->availableGeometry();
        window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    return std::nullopt;
}

bool InstallItalianTranslation(QCoreApplication& application) {
    // Owned by the application, because installTranslator takes no ownership and the translator
    // must outlive this function.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
