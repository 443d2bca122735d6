/*
 * Sets up a two-button disclaimer that ends Accepted or Rejected, with a header text that can be
 * changed after construction. SetHeaderDate goes through SetHeaderText, so the window is fitted
 * again after either call.
 */
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"

#include "gui/dialogs/TopPanel.h"
#include "ui_TF_Rinnovo_DisclaimerDaysGone.h"

TF_Rinnovo_DisclaimerDaysGone::TF_Rinnovo_DisclaimerDaysGone(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_DisclaimerDaysGone>()) {
    m_ui->setupUi(this);
    SetUpTopPanel(m_ui->panTop, m_ui->imgHeader, PanelPicture::Calendar);

    // The label's own palette is copied and changed, so its other colours stay as they were.
    QPalette red = m_ui->lbResponsabilita->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_ui->lbResponsabilita->setPalette(red);

    connect(m_ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    m_ui->btnOk->setFocus();
    FixSize();
}

TF_Rinnovo_DisclaimerDaysGone::~TF_Rinnovo_DisclaimerDaysGone() = default;

void TF_Rinnovo_DisclaimerDaysGone::SetHeaderDate(const QString& dateText) {
    QString text = m_ui->lbHeader->text();
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    // Once no "%s" is left, a further call changes nothing and the date already shown stays.
    if (at < 0) {
        return;
    }
    text.replace(at, 2, dateText);
    SetHeaderText(text);
}

void TF_Rinnovo_DisclaimerDaysGone::SetHeaderText(const QString& text) {
    m_ui->lbHeader->setText(text);
    // A longer text may need more lines than the designed height leaves room for.
    FixSize();
}
