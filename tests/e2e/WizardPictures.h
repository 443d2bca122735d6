#pragma once

#include "common/WizardPage.h"
#include "gui/TF_Rinnovo.h"

#include <QImage>
#include <QPoint>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

class QWidget;
class RfbClient;

// What the operator looks for on the screen before a click: a part of a page or a dialog that
// shows only while it is there, and the widget to click then, by where its centre lies from
// that part's top left.
struct Landmark {
    std::string what; // for messages: "page nbpNoteAgg, BtnDownload"
    QImage picture;   // RGB32
    QPoint target;
};

// The landmarks, drawn by this process with the program's own window and dialogs, on the same
// Qt platform as the program (the same style, fonts and palette), so that a landmark shows on
// the program's screen pixel for pixel.
class WizardPictures {
public:
    WizardPictures();

    // The page shown with the window enabled: the header's title as that page sets it (a
    // disabled window greys it); the widget named on it is clicked.
    Landmark Page(WizardPage page, const char* widget);
    // The backup memorandum and the important communication, by their first label; their
    // button btnOk is clicked.
    Landmark BackupMemorandum();
    Landmark Communication();

private:
    TF_Rinnovo m_window{nullptr, [](int) {}};
};

// Where `picture` shows on `screen`, pixel for pixel; nothing when it does not.
std::optional<QPoint> FindPicture(const QImage& screen, const QImage& picture);

// Watches the screen until the landmark shows, then clicks its widget there, as the operator
// would. A landmark that does not show within `patience` fails, with a picture of the screen
// saved in the test's working folder.
testing::AssertionResult ClickWhenShown(RfbClient& screen, const Landmark& landmark,
                                        std::chrono::seconds patience);

// Watches the screen until the program closes it (the connection ends with the program).
testing::AssertionResult WaitForTheEnd(RfbClient& screen, std::chrono::seconds patience);
