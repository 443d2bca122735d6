#pragma once

#include "gui/dialogs/ButtonOnlyDialog.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TF_Rinnovo_LoggedOn;
}

// One program connected to a database of the suite, as the users check found it. Texts are
// UTF-8, shown as they are.
struct LoggedOnRow {
    std::string databaseName;    // DATABASENAME: the alias
    std::string attachmentId;    // SYUL_ATTACHMENT_ID
    std::string userDescription; // SYSU_DES
    std::string userName;        // SYSU_PK
    std::string computerName;    // SYUL_COMPUTERNAME
    std::string logonTime;       // SYUL_TIMESTAMP
    std::string application;     // SYUL_APPLICATION: the program's file name
};

// How the operator answered the logged-on users dialog.
enum class LoggedOnResult { Retry, Ignore, Abort };

// The logged-on users dialog: lists the programs still connected to the databases and lets the
// operator retry the check, ignore them or stop the update. It is made once and shown again for
// every retry, each time with the rows of the new check. The two close-request buttons hand the
// rows shown to the caller's handlers and leave the dialog open.
class TF_Rinnovo_LoggedOn : public ButtonOnlyDialog {
    Q_OBJECT

public:
    // The codes exec() ends with, numbered as the Windows dialog results of the same name.
    static constexpr int AbortCode = 3;
    static constexpr int RetryCode = 4;
    static constexpr int IgnoreCode = 5;

    using RowsHandler = std::function<void(const std::vector<LoggedOnRow>& rows)>;

    explicit TF_Rinnovo_LoggedOn(QWidget* parent = nullptr);
    ~TF_Rinnovo_LoggedOn() override;

    // Replaces the rows of `dbgrSYUL`, in the order given.
    void SetRows(std::vector<LoggedOnRow> rows);
    const std::vector<LoggedOnRow>& Rows() const { return m_rows; }

    // "Invia richiesta di chiusura" and "Forza chiusura". A handler that raises is taken as a
    // send that failed: the error goes no further and the dialog stays open.
    void SetCloseRequestHandler(RowsHandler handler);
    void SetForceCloseHandler(RowsHandler handler);

    // Shows the dialog modally and reads its answer.
    LoggedOnResult ShowModal();
    // An exec() code as the caller reads it: any end other than "Ignora" or "Interrompi
    // l'aggiornamento" (the dialog hidden, or gone with its window) counts as a retry.
    static LoggedOnResult ResultOf(int code);

private:
    void Button4Click();
    void Button5Click();
    void CallHandler(const RowsHandler& handler);

    std::unique_ptr<Ui::TF_Rinnovo_LoggedOn> m_ui;
    std::vector<LoggedOnRow> m_rows;
    RowsHandler m_closeRequest;
    RowsHandler m_forceClose;
};
