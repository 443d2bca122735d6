#pragma once

#include "common/LoggedOnUser.h"
#include "common/WizardPage.h"
#include "platform/NNetFile.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What the operator is asked, so that an unattended view can answer each question from the
// choices given up front.
enum class Question {
    ProgramStepRetry,    // the program step failed: try again?
    DatabaseUnavailable, // a database cannot be opened: try again?
};

enum class QuestionStyle { Confirmation, Error };

// Results of the modal dialogs, as their callers see them.
enum class DialogResult { Ok, Cancel, Retry, Ignore, Abort };

// What EndProcess raises in a view that must not end the process it runs in (a test's view):
// it carries the exit code out through every handler boundary, which lets it pass.
struct ProcessEnded {
    int exitCode;
};

// Everything an operation does to the wizard's window goes through this port: the Qt window
// implements it, the unattended console implements it, and tests use a scripted one. Controls
// are named as in the window (`lbOp`, `pbarDB`, `cbTabComuni`, ...).
class ViewPort {
public:
    virtual ~ViewPort() = default;

    // Pages and header. Every page change reaches the handler the wizard sets, which makes the
    // header follow, as the notebook's change event does in the window.
    void ShowPage(WizardPage page) {
        bool changed = page != CurrentPage();
        SelectPage(page);
        if (changed && m_pageChanged)
            m_pageChanged();
    }
    void SetPageChangedHandler(std::function<void()> handler) { m_pageChanged = std::move(handler); }
    virtual WizardPage CurrentPage() const = 0;
    // The white header: `lbInfoTitle` and `lbInfoDetails`.
    virtual void SetHeader(const std::string& title, const std::string& details) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetApplicationTitle(const std::string& title) = 0;
    // A label by name: `lbOp`, `lbSQLnote`, `lbConnessioneInfo`.
    virtual void SetLabel(const std::string& labelName, const std::string& text) = 0;

    // The results box `memUserLog` and the debug box `memLog`.
    virtual void AddResultLine(const std::string& line) = 0;
    virtual void AddDebugLine(const std::string& line) = 0;
    virtual void SetDebugBoxVisible(bool visible) = 0;

    // Progress bars by name (`pbarProgrammi`, `pbarSQLfiles`, `pbarDB`, `pbConnServ`, `pbarNOTE`,
    // `pbarNolvoUpdate`, `pbZip`); `pbZip` is shown only while an archive is unpacked.
    virtual void SetProgress(const std::string& barName, int position) = 0;
    virtual void SetProgressMax(const std::string& barName, int maximum) = 0;
    virtual void StepProgress(const std::string& barName) = 0;
    virtual void SetZipProgressVisible(bool visible) = 0;
    // The level of one database being applied, the `level`-th of the `levels` it is behind. The
    // window's bar `pbarDB` counts the whole run and shows nothing more; the console names them.
    virtual void SetDatabaseLevel(const std::string& /*alias*/, int /*level*/, int /*levels*/) {}

    // Status bar `sbStatus`: panel 0 the FTP status, panel 1 the transfer progress.
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;

    // Check boxes by name: `cbPassiveMode`, `cbTabComuni`, `cbSYTC`.
    virtual void SetChecked(const std::string& checkBoxName, bool checked) = 0;
    virtual bool IsChecked(const std::string& checkBoxName) const = 0;

    // "Interrompi" (`BtnAbort`), the whole window, the panel `panDisconnect`, the search animation.
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void SetWindowVisible(bool visible) = 0;
    // The window's top and left corner on the screen, in pixels.
    virtual int WindowTop() const = 0;
    virtual int WindowLeft() const = 0;
    virtual void SetDisconnectPanelVisible(bool visible) = 0;
    virtual void SetSearchAnimationActive(bool active) = 0;

    // The notes page (`wwwNoteAgg`): shows a local HTML file; prints it through the printer dialog.
    virtual void ShowNotesPage(const std::string& htmlFile) = 0;
    virtual void PrintNotesPage() = 0;

    // Modal message boxes: information, the standard error box, and a Yes/No question.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;
    virtual bool Ask(Question question, QuestionStyle style, const std::string& text) = 0;

    // The modal dialogs. The backup memorandum and the long-time-no-update disclaimer answer Ok
    // or Cancel; the disclaimer's header names the date of the last update, already formatted.
    // The important communication shows a local HTML file and always answers Ok.
    virtual DialogResult ShowBackupMemorandum() = 0;
    virtual DialogResult ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) = 0;
    virtual DialogResult ShowCommunication(const std::string& htmlFile) = 0;
    // The logged-on users dialog: Retry, Ignore or Abort. Its two close-request buttons call the
    // handlers and leave it open. The window makes it once and shows it again for every retry.
    virtual DialogResult ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                           const std::function<void()>& sendCloseRequest,
                                           const std::function<void()>& forceClose) = 0;
    // The locked-files dialog: Ok (a new check found nothing more), Ignore or Abort. "Riprova"
    // calls listAgain and shows its rows; when it gives none, the dialog ends with Ok.
    virtual DialogResult
    ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                    const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) = 0;

    // The 45-second timer `timTimeout`; when it fires the window calls the wizard's
    // `timTimeoutTimer`, and only while events are served.
    virtual void SetTimeoutTimerEnabled(bool enabled) = 0;

    // Serves pending window events (clicks, timers, painting) during long steps.
    virtual void Pump() = 0;

    // Closes the window (the wizard's FormClose follows); EndProcess ends the program at once,
    // with one of the exit codes of common/ExitCodes.h.
    virtual void CloseWindow() = 0;
    [[noreturn]] virtual void EndProcess(int exitCode) = 0;
    // What the wizard still does when the program ends at once (its run report): every
    // EndProcess runs it first, with the exit code.
    void SetEndingHandler(std::function<void(int)> handler) { m_ending = std::move(handler); }

protected:
    virtual void SelectPage(WizardPage page) = 0;
    // For the implementations of EndProcess, before they end anything.
    void RunEndingHandler(int exitCode) {
        if (auto ending = std::exchange(m_ending, {}))
            ending(exitCode);
    }

private:
    std::function<void()> m_pageChanged;
    std::function<void(int)> m_ending;
};
