/*
 * Sets up a modal dialog without a close button and swallows close requests and the cancel key
 * before QDialog can act on them.
 */
#include "gui/dialogs/ButtonOnlyDialog.h"

#include "gui/WizardFont.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include <algorithm>

ButtonOnlyDialog::ButtonOnlyDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFont(WizardFont());
}

void ButtonOnlyDialog::FixSize() {
    // Width is settled first because the height of wrapped text depends on it. A layout without
    // such a dependency yields -1, and the current height wins.
    const int width = std::max(this->width(), minimumSizeHint().width());
    setFixedSize(width, std::max(height(), heightForWidth(width)));
}

void ButtonOnlyDialog::closeEvent(QCloseEvent* event) {
    // QDialog would turn the request into reject(); here the user must answer with a button.
    event->ignore();
}

void ButtonOnlyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
