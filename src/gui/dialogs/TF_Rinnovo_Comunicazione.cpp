#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"

#include "ui_TF_Rinnovo_Comunicazione.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>

#include <utility>

namespace {

void SetColours(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

TF_Rinnovo_Comunicazione::TF_Rinnovo_Comunicazione(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_Comunicazione>()) {
    m_ui->setupUi(this);

    const QColor red(Qt::red);
    SetColours(this, red, palette().color(QPalette::WindowText));
    // The title is drawn in the system's colour for selected text.
    SetColours(m_ui->lbTitolo, red, QApplication::palette().color(QPalette::HighlightedText));
    SetColours(m_ui->lbSottotitolo, red, Qt::white);

    m_choosePrinter = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, this);
        return dialog.exec() == QDialog::Accepted;
    };
    connect(m_ui->btnStampa, &QPushButton::clicked, this, &TF_Rinnovo_Comunicazione::btnStampaClick);
    connect(m_ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    // The page has the focus, so the keys scroll the message; neither button is a default
    // one (see the layout), so Enter never dismisses it unread.
    m_ui->wwwComunicazione->setFocus();
    FixSize();
}

TF_Rinnovo_Comunicazione::~TF_Rinnovo_Comunicazione() = default;

void TF_Rinnovo_Comunicazione::LoadPage(const QString& htmlFile) {
    m_ui->wwwComunicazione->ShowFile(htmlFile);
}

void TF_Rinnovo_Comunicazione::SetPrinterChooser(PrinterChooser chooser) {
    m_choosePrinter = std::move(chooser);
}

void TF_Rinnovo_Comunicazione::btnStampaClick() {
    QPrinter printer;
    if (m_choosePrinter(printer)) {
        m_ui->wwwComunicazione->print(&printer);
    }
}
