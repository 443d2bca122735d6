/*
 * Sets up a confirmation dialog whose two buttons end it Accepted or Rejected, under a white panel
 * with the backup picture.
 */
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"

#include "gui/dialogs/TopPanel.h"
#include "ui_TF_Rinnovo_DisclaimerSalvataggio.h"

TF_Rinnovo_DisclaimerSalvataggio::TF_Rinnovo_DisclaimerSalvataggio(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_DisclaimerSalvataggio>()) {
    m_ui->setupUi(this);
    SetUpTopPanel(m_ui->panTop, m_ui->imgHeader, PanelPicture::Backup);

    connect(m_ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    m_ui->btnOk->setFocus();
    FixSize();
}

// Defaulted here because unique_ptr needs the complete Ui class to delete it.
TF_Rinnovo_DisclaimerSalvataggio::~TF_Rinnovo_DisclaimerSalvataggio() = default;
