#pragma once

#include <QPixmap>

class QLabel;
class QWidget;

// The white top panel of the disclaimers, with a picture drawn at run time so the dialogs need
// no image files.
enum class PanelPicture {
    Backup,     // a database with a copy going to a removable drive
    Calendar,   // a calendar page with a clock: a long time without updates
    LockedFile, // a document under a padlock: files held open by others
};

QPixmap PaintPanelPicture(PanelPicture picture);

// Makes `panel` white and shows the picture in `image`.
void SetUpTopPanel(QWidget* panel, QLabel* image, PanelPicture picture);
