#include "gui/dialogs/TF_Rinnovo_LoggedOn.h"

#include "gui/dialogs/RowsGrid.h"
#include "ui_TF_Rinnovo_LoggedOn.h"

#include <QtGlobal>

#include <exception>

#include <utility>

namespace {

const GridColumn<LoggedOnRow> Columns[] = {
    {"Database", &LoggedOnRow::databaseName, 80, Qt::AlignLeft},
    {"ID sessione", &LoggedOnRow::attachmentId, 60, Qt::AlignRight},
    {"Descrizione utente", &LoggedOnRow::userDescription, 150, Qt::AlignLeft},
    {"Nome utente", &LoggedOnRow::userName, 100, Qt::AlignLeft},
    {"Nome PC", &LoggedOnRow::computerName, 100, Qt::AlignLeft},
    {"Orario di accesso", &LoggedOnRow::logonTime, 120, Qt::AlignLeft},
    {"Programma", &LoggedOnRow::application, 100, Qt::AlignLeft},
};

} // namespace

TF_Rinnovo_LoggedOn::TF_Rinnovo_LoggedOn(QWidget* parent)
    : ButtonOnlyDialog(parent), m_ui(std::make_unique<Ui::TF_Rinnovo_LoggedOn>()) {
    m_ui->setupUi(this);

    // One line of text per row, as compact as a list of connections wants to be.
    SetUpGrid(m_ui->dbgrSYUL, Columns, false);

    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { done(RetryCode); });
    connect(m_ui->Button2, &QPushButton::clicked, this, [this] { done(IgnoreCode); });
    connect(m_ui->Button3, &QPushButton::clicked, this, [this] { done(AbortCode); });
    connect(m_ui->Button4, &QPushButton::clicked, this, &TF_Rinnovo_LoggedOn::Button4Click);
    connect(m_ui->Button5, &QPushButton::clicked, this, &TF_Rinnovo_LoggedOn::Button5Click);
    m_ui->Button1->setFocus();
    FixSize();
}

TF_Rinnovo_LoggedOn::~TF_Rinnovo_LoggedOn() = default;

void TF_Rinnovo_LoggedOn::SetRows(std::vector<LoggedOnRow> rows) {
    m_rows = std::move(rows);
    FillGrid(m_ui->dbgrSYUL, m_rows, Columns);
}

void TF_Rinnovo_LoggedOn::SetCloseRequestHandler(RowsHandler handler) {
    m_closeRequest = std::move(handler);
}

void TF_Rinnovo_LoggedOn::SetForceCloseHandler(RowsHandler handler) {
    m_forceClose = std::move(handler);
}

LoggedOnResult TF_Rinnovo_LoggedOn::ShowModal() {
    return ResultOf(exec());
}

LoggedOnResult TF_Rinnovo_LoggedOn::ResultOf(int code) {
    switch (code) {
    case IgnoreCode:
        return LoggedOnResult::Ignore;
    case AbortCode:
        return LoggedOnResult::Abort;
    default:
        return LoggedOnResult::Retry;
    }
}

void TF_Rinnovo_LoggedOn::Button4Click() {
    CallHandler(m_closeRequest);
}

void TF_Rinnovo_LoggedOn::Button5Click() {
    CallHandler(m_forceClose);
}

void TF_Rinnovo_LoggedOn::CallHandler(const RowsHandler& handler) {
    if (!handler) {
        return;
    }
    // A copy, so that a handler may refill the grid while it works on the rows it was given.
    const std::vector<LoggedOnRow> rows = m_rows;
    // The requests are fire-and-forget: a failure must neither end the dialog nor unwind
    // through the event loop, which cannot carry an exception.
    try {
        handler(rows);
    } catch (const std::exception& error) {
        qWarning("Richiesta agli utenti collegati non riuscita: %s", error.what());
    } catch (...) {
        qWarning("Richiesta agli utenti collegati non riuscita");
    }
}
