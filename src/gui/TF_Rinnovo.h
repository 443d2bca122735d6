#pragma once

#include "common/ViewPort.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TF_Rinnovo;
}
class Wizard;
class TNSpeedButton;
class SearchAnimation;
class TF_Rinnovo_LoggedOn;

// The wizard window: seven pages in a notebook under a white header. It shows what the flow
// asks through the view port and forwards its events to the wizard.
class TF_Rinnovo : public QWidget, public ViewPort {
    Q_OBJECT

public:
    // endProcess ends the program at once; tests pass their own.
    explicit TF_Rinnovo(QWidget* parent = nullptr, std::function<void(int)> endProcess = {});
    ~TF_Rinnovo() override;

    // The wizard whose handlers the window's events call; OpenWizardWindow sets it before the
    // start-up runs.
    void SetWizard(Wizard* wizard) { m_wizard = wizard; }
    // True once the program asked the window to close (also before it was first shown).
    bool CloseRequested() const { return m_closeRequested; }
    // Ctrl-C, SIGTERM or SIGHUP: outside the update run the program ends at once; during it the
    // run stops as "Interrompi" stops it, with nobody needed to answer what it would ask (an open
    // dialog is closed, a question is answered no, messages go to the results page), and the
    // program ends once the run has put back what it stopped.
    void OperatorStop();

    void SelectPage(WizardPage page) override;
    WizardPage CurrentPage() const override;
    void SetHeader(const std::string& title, const std::string& details) override;
    void SetCaption(const std::string& caption) override;
    void SetApplicationTitle(const std::string& title) override;
    void SetLabel(const std::string& labelName, const std::string& text) override;
    void AddResultLine(const std::string& line) override;
    void AddDebugLine(const std::string& line) override;
    void SetDebugBoxVisible(bool visible) override;
    void SetProgress(const std::string& barName, int position) override;
    void SetProgressMax(const std::string& barName, int maximum) override;
    void StepProgress(const std::string& barName) override;
    void SetZipProgressVisible(bool visible) override;
    void SetStatusPanel(int panel, const std::string& text) override;
    void SetChecked(const std::string& checkBoxName, bool checked) override;
    bool IsChecked(const std::string& checkBoxName) const override;
    void SetAbortEnabled(bool enabled) override;
    void SetWindowEnabled(bool enabled) override;
    void SetWindowVisible(bool visible) override;
    int WindowTop() const override { return y(); }
    int WindowLeft() const override { return x(); }
    void SetDisconnectPanelVisible(bool visible) override;
    void SetSearchAnimationActive(bool active) override;
    void ShowNotesPage(const std::string& htmlFile) override;
    void PrintNotesPage() override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Ask(Question question, QuestionStyle style, const std::string& text) override;
    DialogResult ShowBackupMemorandum() override;
    DialogResult ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) override;
    DialogResult ShowCommunication(const std::string& htmlFile) override;
    DialogResult ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                   const std::function<void()>& sendCloseRequest,
                                   const std::function<void()>& forceClose) override;
    DialogResult
    ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                    const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) override;
    void SetTimeoutTimerEnabled(bool enabled) override;
    void Pump() override;
    void CloseWindow() override;
    [[noreturn]] void EndProcess(int exitCode) override;

    QTimer& TimeoutTimer() { return m_timTimeout; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectEvents();
    // Runs a handler of the wizard; an error it raises goes to the standard error box.
    template <typename Handler> void Dispatch(Handler handler);

    std::unique_ptr<Ui::TF_Rinnovo> m_ui;
    TNSpeedButton* m_nsbtnPrint = nullptr;
    std::unique_ptr<TF_Rinnovo_LoggedOn>
        m_loggedOn; // made at the first check with users, kept for the retries
    SearchAnimation* m_aniSearch = nullptr;
    QTimer m_timTimeout;
    Wizard* m_wizard = nullptr;
    std::function<void(int)> m_endProcess;
    bool m_closeRequested = false;
    bool m_ending = false;        // EndProcess has begun
    bool m_closeAfterRun = false; // the window was closed while the update run was under way
    bool m_stopSignalled = false; // a stop signal came during the update run
};
