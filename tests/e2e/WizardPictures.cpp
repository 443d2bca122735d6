/*
 * Recognises pages and dialogs on a remote screen and clicks on them. Landmarks are cut from
 * widgets drawn in this process, so a QApplication must exist first; each couples a picture with a
 * click point relative to it. The screen is refreshed and searched for the picture until it shows
 * or time runs out, and on a timeout the last screen is saved for the failure message.
 */
#include "WizardPictures.h"

#include "RfbClient.h"
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"
#include "wizard/PageTexts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// A part of `top` (a window or dialog, laid out and shown) and where the widget named lies from
// the part's top left.
Landmark Cut(QWidget& top, const char* partName, const char* widgetName, const std::string& what) {
    // Pending show and layout events must run first, or the positions and the picture could be
    // taken before the widgets have their final places.
    QCoreApplication::processEvents();
    auto* part = top.findChild<QWidget*>(QString::fromLatin1(partName));
    auto* widget = top.findChild<QWidget*>(QString::fromLatin1(widgetName));
    if (!part || !widget)
        throw std::runtime_error("no " + std::string(part ? widgetName : partName) + " in the " + what);
    // Both positions are taken in `top`, then subtracted: a part at (20, 10) and a widget centred
    // at (400, 300) give the target (380, 290), which may well lie outside the picture.
    QPoint origin = part->mapTo(&top, QPoint(0, 0));
    return {what + ", " + widgetName,
            top.grab(QRect(origin, part->size())).toImage().convertToFormat(QImage::Format_RGB32),
            widget->mapTo(&top, widget->rect().center()) - origin};
}

// Works only while a test runs, as the name comes from it, for example
// "WindowUpdate.FromTheFirstPageToTheResultsPageByClicks - the end.png". A slash would be taken as
// a folder, so it becomes an underscore.
std::string SavedScreen(const QImage& screen, const std::string& what) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString::fromStdString(std::string(test->test_suite_name()) + "." + test->name() + " - " +
                                          what + ".png")
                       .replace(QLatin1Char('/'), QLatin1Char('_'));
    QString path = QDir::current().absoluteFilePath(name);
    return screen.save(path) ? path.toStdString() : "(not saved)";
}

} // namespace

WizardPictures::WizardPictures() {
    m_window.show();
}

Landmark WizardPictures::Page(WizardPage page, const char* widget) {
    m_window.SelectPage(page);
    m_window.SetHeader(PageTitle(page), PageDescription(page));
    return Cut(m_window, "lbInfoTitle", widget, std::string("page ") + PageName(page));
}

// show() returns at once, where a modal exec() would wait for a click; the picture is taken before
// the dialog goes at the return.
Landmark WizardPictures::BackupMemorandum() {
    TF_Rinnovo_DisclaimerSalvataggio dialog(&m_window);
    dialog.show();
    return Cut(dialog, "lbBackupImportante", "btnOk", "backup memorandum");
}

Landmark WizardPictures::Communication() {
    TF_Rinnovo_Comunicazione dialog(&m_window);
    dialog.show();
    return Cut(dialog, "lbTitolo", "btnOk", "important communication");
}

// Gives the topmost match, then the leftmost. Both images must have four bytes per pixel, and all
// four are compared. On an 800x600 screen a 200x30 picture is tried at x 0 to 600 and y 0 to 570;
// one larger than the screen is never found.
std::optional<QPoint> FindPicture(const QImage& screen, const QImage& picture) {
    const int width = picture.width(), height = picture.height();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y + height <= screen.height(); ++y) {
        for (int x = 0; x + width <= screen.width(); ++x) {
            bool same = true;
            for (int row = 0; row < height && same; ++row)
                same = std::memcmp(reinterpret_cast<const uint32_t*>(screen.constScanLine(y + row)) + x,
                                   picture.constScanLine(row), rowBytes) == 0;
            if (same)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

testing::AssertionResult ClickWhenShown(RfbClient& screen, const Landmark& landmark,
                                        std::chrono::seconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!screen.Refresh(200ms))
            return testing::AssertionFailure()
                   << "the program ended before the " << landmark.what << " showed";
        if (std::optional<QPoint> at = FindPicture(screen.Screen(), landmark.picture)) {
            // A picture found at (100, 40) with the target (380, 290) is clicked at (480, 330).
            screen.Click(*at + landmark.target);
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure()
           << "the " << landmark.what << " did not show within " << patience.count()
           << " s; the screen: " << SavedScreen(screen.Screen(), landmark.what);
}

testing::AssertionResult WaitForTheEnd(RfbClient& screen, std::chrono::seconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    // A failed refresh, an error while waiting for a landmark, is the expected outcome here.
    while (std::chrono::steady_clock::now() < deadline)
        if (!screen.Refresh(200ms))
            return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the program still runs after " << patience.count()
                                       << " s; the screen: " << SavedScreen(screen.Screen(), "the end");
}
