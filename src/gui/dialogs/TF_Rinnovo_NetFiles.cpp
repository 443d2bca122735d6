#include "gui/dialogs/TF_Rinnovo_NetFiles.h"

#include "gui/dialogs/TopPanel.h"
#include "ui_TF_Rinnovo_NetFiles.h"

#include <QHeaderView>
#include <QTableWidgetItem>

#include <iterator>
#include <utility>

namespace {

struct GridColumn {
    const char* title;
    std::string NetFileRow::*field;
    int width;
};

const GridColumn Columns[] = {
    {"Nome file", &NetFileRow::path, 450},
    {"Utente", &NetFileRow::user, 200},
};

} // namespace

TF_Rinnovo_NetFiles::TF_Rinnovo_NetFiles(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_NetFiles>()) {
    m_ui->setupUi(this);
    SetUpTopPanel(m_ui->panTop, m_ui->imgHeader, PanelPicture::LockedFile);

    QTableWidget* grid = m_ui->dbgrFiles;
    grid->setColumnCount(static_cast<int>(std::size(Columns)));
    QFont bold = grid->horizontalHeader()->font();
    bold.setBold(true);
    for (int column = 0; column < grid->columnCount(); ++column) {
        auto* title = new QTableWidgetItem(QString::fromUtf8(Columns[column].title));
        title->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        title->setFont(bold);
        grid->setHorizontalHeaderItem(column, title);
        grid->setColumnWidth(column, Columns[column].width);
    }
    grid->horizontalHeader()->setHighlightSections(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setMinimumSectionSize(grid->fontMetrics().height() + 4);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);

    connect(m_ui->btnRiprova, &QPushButton::clicked, this, &TF_Rinnovo_NetFiles::btnRiprovaClick);
    connect(m_ui->btnIgnora, &QPushButton::clicked, this, [this] { done(IgnoreCode); });
    connect(m_ui->btnInterrompi, &QPushButton::clicked, this, [this] { done(AbortCode); });
    m_ui->btnRiprova->setFocus();
    FixSize();
}

TF_Rinnovo_NetFiles::~TF_Rinnovo_NetFiles() = default;

void TF_Rinnovo_NetFiles::SetRows(std::vector<NetFileRow> rows) {
    m_rows = std::move(rows);
    QTableWidget* grid = m_ui->dbgrFiles;
    grid->clearContents();
    grid->setRowCount(static_cast<int>(m_rows.size()));
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            const std::string& value = m_rows[row].*Columns[column].field;
            grid->setItem(row, column, new QTableWidgetItem(QString::fromStdString(value)));
        }
    }
    if (grid->rowCount() > 0) {
        grid->selectRow(0);
    }
}

void TF_Rinnovo_NetFiles::SetListFunction(ListFunction list) {
    m_list = std::move(list);
}

NetFilesResult TF_Rinnovo_NetFiles::ShowModal() {
    return ResultOf(exec());
}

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

void TF_Rinnovo_NetFiles::btnRiprovaClick() {
    if (!m_list) {
        return;
    }
    // The event loop cannot carry an exception: a check that fails leaves the rows shown.
    try {
        SetRows(m_list());
    } catch (...) {
        return;
    }
    if (m_rows.empty()) {
        done(OkCode);
    }
}
