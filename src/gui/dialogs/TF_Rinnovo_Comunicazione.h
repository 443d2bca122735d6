#pragma once

#include "gui/dialogs/ButtonOnlyDialog.h"

#include <QString>

#include <functional>
#include <memory>

class QPrinter;

namespace Ui {
class TF_Rinnovo_Comunicazione;
}

// The important communication: a red window that shows one note's page and can print it.
// Only "Ho letto, chiudi la finestra" closes it, with result Accepted.
class TF_Rinnovo_Comunicazione : public ButtonOnlyDialog {
    Q_OBJECT

public:
    // Lets the user set up `printer`; false when the user gives up printing.
    using PrinterChooser = std::function<bool(QPrinter& printer)>;

    explicit TF_Rinnovo_Comunicazione(QWidget* parent = nullptr);
    ~TF_Rinnovo_Comunicazione() override;

    // Shows the HTML page in `wwwComunicazione`; the file is read at once, so the caller may
    // delete it as soon as the dialog has closed.
    void LoadPage(const QString& htmlFile);

    // Replaces the printer dialog; the default opens QPrintDialog over this window.
    void SetPrinterChooser(PrinterChooser chooser);

private:
    void btnStampaClick();

    std::unique_ptr<Ui::TF_Rinnovo_Comunicazione> m_ui;
    PrinterChooser m_choosePrinter;
};
