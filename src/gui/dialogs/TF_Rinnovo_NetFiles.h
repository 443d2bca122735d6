#pragma once

#include "gui/dialogs/ButtonOnlyDialog.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TF_Rinnovo_NetFiles;
}

// One program file held open, as the locked-files check found it. Texts are UTF-8.
struct NetFileRow {
    std::string user;         // FILE_USER: who holds it (and from which workstation)
    std::string path;         // FILE_PATH
    uint32_t id = 0;          // FILE_ID
    uint32_t permissions = 0; // FILE_PERMISSIONS
    uint32_t locks = 0;       // FILE_NUM_LOCKS
};

// How the operator answered the locked-files dialog.
enum class NetFilesResult { Ok, Ignore, Abort };

// The locked-files dialog: lists the program files other processes hold open, so that the
// operator can check again ("Riprova", which ends the dialog with Ok when nothing is left),
// go on regardless ("Ignora") or stop the update ("Interrompi aggiornamento"). "Forza sblocco
// file" stays disabled: files held by others are never taken from them.
class TF_Rinnovo_NetFiles : public ButtonOnlyDialog {
    Q_OBJECT

public:
    // The codes exec() ends with, numbered as the Windows dialog results of the same name.
    static constexpr int OkCode = 1;
    static constexpr int AbortCode = 3;
    static constexpr int IgnoreCode = 5;

    using ListFunction = std::function<std::vector<NetFileRow>()>;

    explicit TF_Rinnovo_NetFiles(QWidget* parent = nullptr);
    ~TF_Rinnovo_NetFiles() override;

    // Replaces the rows of `dbgrFiles`, in the order given.
    void SetRows(std::vector<NetFileRow> rows);
    const std::vector<NetFileRow>& Rows() const { return m_rows; }

    // What "Riprova" lists again with (the folder and the debug flag of the first check).
    // A list that raises leaves the rows as they were.
    void SetListFunction(ListFunction list);

    // Shows the dialog modally and reads its answer.
    NetFilesResult ShowModal();
    // An exec() code as the caller reads it: any end other than a button (the dialog hidden,
    // or gone with its window) stops the update, which must not go on unanswered.
    static NetFilesResult ResultOf(int code);

private:
    void btnRiprovaClick();

    std::unique_ptr<Ui::TF_Rinnovo_NetFiles> m_ui;
    std::vector<NetFileRow> m_rows;
    ListFunction m_list;
};
