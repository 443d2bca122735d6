#pragma once

#include "gui/dialogs/ButtonOnlyDialog.h"

#include <QString>

#include <memory>

namespace Ui {
class TF_Rinnovo_DisclaimerDaysGone;
}

// The disclaimer shown before a database that has gone long without updates is brought up to
// date. Accepted through "Ho letto, continua con l'aggiornamento", Rejected otherwise.
class TF_Rinnovo_DisclaimerDaysGone : public ButtonOnlyDialog {
    Q_OBJECT

public:
    explicit TF_Rinnovo_DisclaimerDaysGone(QWidget* parent = nullptr);
    ~TF_Rinnovo_DisclaimerDaysGone() override;

    // Puts `dateText` in place of the first "%s" of `lbHeader`; later ones stay as they are.
    void SetHeaderDate(const QString& dateText);
    // Replaces the whole text of `lbHeader`, for callers that have already filled in the date.
    void SetHeaderText(const QString& text);

private:
    std::unique_ptr<Ui::TF_Rinnovo_DisclaimerDaysGone> m_ui;
};
