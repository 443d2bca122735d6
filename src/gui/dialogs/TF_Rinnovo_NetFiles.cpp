/*
 * Shows the files in use in a grid and turns the operator's choice into a NetFilesResult. Ignore
 * and abort end the dialog with their own codes, while retry runs the caller's list function,
 * refills the grid and ends the dialog only when the new list is empty.
 */
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"

#include "gui/dialogs/RowsGrid.h"
#include "gui/dialogs/TopPanel.h"
#include "ui_TF_Rinnovo_NetFiles.h"

#include <QtGlobal>

#include <exception>

#include <utility>

namespace {

const GridColumn<NetFileRow> Columns[] = {
    {"Nome file", &NetFileRow::path, 450, Qt::AlignHCenter},
    {"Utente", &NetFileRow::user, 200, Qt::AlignHCenter},
};

} // namespace

TF_Rinnovo_NetFiles::TF_Rinnovo_NetFiles(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_NetFiles>()) {
    m_ui->setupUi(this);
    SetUpTopPanel(m_ui->panTop, m_ui->imgHeader, PanelPicture::LockedFile);

    SetUpGrid(m_ui->dbgrFiles, Columns, true);

    connect(m_ui->btnRiprova, &QPushButton::clicked, this, &TF_Rinnovo_NetFiles::btnRiprovaClick);
    connect(m_ui->btnIgnora, &QPushButton::clicked, this, [this] { done(IgnoreCode); });
    connect(m_ui->btnInterrompi, &QPushButton::clicked, this, [this] { done(AbortCode); });
    m_ui->btnRiprova->setFocus();
    FixSize();
}

TF_Rinnovo_NetFiles::~TF_Rinnovo_NetFiles() = default;

void TF_Rinnovo_NetFiles::SetRows(std::vector<NetFileRow> rows) {
    m_rows = std::move(rows);
    FillGrid(m_ui->dbgrFiles, m_rows, Columns);
}

void TF_Rinnovo_NetFiles::SetListFunction(ListFunction list) {
    m_list = std::move(list);
}

NetFilesResult TF_Rinnovo_NetFiles::ShowModal() {
    return ResultOf(exec());
}

// Code 1 gives Ok and 5 gives Ignore; 3 falls to the default along with the rest, such as the 0 of
// QDialog::Rejected.
NetFilesResult TF_Rinnovo_NetFiles::ResultOf(int code) {
    switch (code) {
    case OkCode:
        return NetFilesResult::Ok;
    case IgnoreCode:
        return NetFilesResult::Ignore;
    default:
        return NetFilesResult::Abort;
    }
}

// Does nothing until SetListFunction has supplied a function.
void TF_Rinnovo_NetFiles::btnRiprovaClick() {
    if (!m_list) {
        return;
    }
    // The event loop cannot carry an exception: a check that fails leaves the rows shown.
    try {
        // The list is complete before SetRows touches m_rows, so an exception from m_list leaves
        // rows and grid in step.
        SetRows(m_list());
    } catch (const std::exception& error) {
        qWarning("Nuova verifica dei file in uso non riuscita: %s", error.what());
        return;
    } catch (...) {
        qWarning("Nuova verifica dei file in uso non riuscita");
        return;
    }
    if (m_rows.empty()) {
        done(OkCode);
    }
}
