#pragma once

#include <QDialog>

class QCloseEvent;
class QKeyEvent;

// A fixed-size modal dialog that only its own buttons answer: the title bar carries no close or
// system buttons, and Escape and close requests are ignored. When the dialog ends any other way
// (hidden, or its parent goes away), exec() returns Rejected, which callers read as Cancel.
// The dialog is centred on its parent when shown.
class ButtonOnlyDialog : public QDialog {
    Q_OBJECT

public:
    explicit ButtonOnlyDialog(QWidget* parent = nullptr);

protected:
    // Called by each dialog once its layout is in place: keeps the designed size, growing it only
    // as far as buttons and wrapped texts need when the fallback font is wider than Tahoma.
    void FixSize();

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
