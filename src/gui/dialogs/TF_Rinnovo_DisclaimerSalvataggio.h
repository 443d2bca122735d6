#pragma once

#include "gui/dialogs/ButtonOnlyDialog.h"

#include <memory>

namespace Ui {
class TF_Rinnovo_DisclaimerSalvataggio;
}

// The backup memorandum shown before the wizard connects. Accepted only through
// "Si, ho effettuato il backup dei dati"; every other way out leaves the result Rejected.
class TF_Rinnovo_DisclaimerSalvataggio : public ButtonOnlyDialog {
    Q_OBJECT

public:
    explicit TF_Rinnovo_DisclaimerSalvataggio(QWidget* parent = nullptr);
    ~TF_Rinnovo_DisclaimerSalvataggio() override;

private:
    std::unique_ptr<Ui::TF_Rinnovo_DisclaimerSalvataggio> m_ui;
};
