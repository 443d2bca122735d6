#pragma once

#include "common/ViewPort.h"
#include "console/ConsoleAnswers.h"
#include "platform/Clock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

class Wizard;

// The view for unattended runs: pages, operations, log lines, messages and a progress line are
// printed on the terminal (the download, the unpacking and the databases' levels, from the figures
// the window's bars get: on a terminal one line redrawn in place, elsewhere a plain line at every
// tenth of the work), the pages shown in the window (the notes, the important
// communication) as plain text; questions and dialogs are answered from the choices given up
// front. A question with no choice given ends the run with a message saying which option
// answers it. The pump serves the 45-second timer and the operator's stop (Ctrl-C, SIGTERM).
class ConsoleView : public ViewPort {
public:
    using ExitFunction = std::function<void(int)>;

    ConsoleView(ConsoleAnswers answers, platform::IClock& clock, std::FILE* out = stdout,
                std::FILE* err = stderr, ExitFunction exitFunction = {});
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    // The wizard whose timTimeoutTimer the timer calls; RunConsoleWizard sets it before the
    // start-up runs.
    void SetWizard(Wizard* wizard) { m_wizard = wizard; }

    void SelectPage(WizardPage page) override { m_page = page; }
    WizardPage CurrentPage() const override { return m_page; }
    void SetHeader(const std::string& title, const std::string& details) override;
    void SetCaption(const std::string& caption) override;
    void SetApplicationTitle(const std::string&) override {}
    void SetLabel(const std::string& labelName, const std::string& text) override;
    void AddResultLine(const std::string& line) override;
    void AddDebugLine(const std::string&) override {}
    void SetDebugBoxVisible(bool) override {}
    void SetProgress(const std::string& barName, int position) override;
    void SetProgressMax(const std::string& barName, int maximum) override;
    void StepProgress(const std::string& barName) override;
    void SetZipProgressVisible(bool) override {}
    void SetDatabaseLevel(const std::string& alias, int level, int levels) override;
    void SetStatusPanel(int, const std::string&) override {}
    void SetChecked(const std::string& name, bool checked) override { m_checked[name] = checked; }
    bool IsChecked(const std::string& name) const override;
    void SetAbortEnabled(bool) override {}
    void SetWindowEnabled(bool) override {}
    void SetWindowVisible(bool) override {}
    int WindowTop() const override { return 0; }
    int WindowLeft() const override { return 0; }
    void SetDisconnectPanelVisible(bool) override {}
    void SetSearchAnimationActive(bool) override {}
    void ShowNotesPage(const std::string& htmlFile) override;
    void PrintNotesPage() override {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Ask(Question question, QuestionStyle style, const std::string& text) override;
    DialogResult ShowBackupMemorandum() override;
    DialogResult ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) override;
    DialogResult ShowCommunication(const std::string& htmlFile) override;
    DialogResult ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                   const std::function<void()>& sendCloseRequest,
                                   const std::function<void()>& forceClose) override;
    // Printed with the files; "--locked-files=retry[:N]" checks again after a pause, and ends
    // with "Interrompi aggiornamento" when the files are still held after the last check.
    DialogResult
    ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                    const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) override;
    void SetTimeoutTimerEnabled(bool enabled) override;
    void Pump() override;
    void CloseWindow() override;
    [[noreturn]] void EndProcess(int exitCode) override;

    // The wait before each new check of the locked files.
    static constexpr uint32_t LockedFilesPauseMs = 10000;

    ConsoleAnswers& Answers() { return m_answers; }
    // True once the program closed the window ("Annulla", "Fine").
    bool WindowClosed() const { return m_closed; }

    // Serves the run, and nothing else, until the operator stops it.
    [[noreturn]] void WaitUntilStopped();

    static constexpr uint32_t kTimeoutMs = 45000;
    // Before each new check of the logged-on users: time for their programs to close.
    static constexpr uint32_t kLoggedUsersRetryWaitMs = 10000;

private:
    // A question nobody answered ends the run, naming the option that answers it.
    [[noreturn]] void EndUnanswered(const std::string& text, const std::string& option);
    void PrintLine(std::FILE* stream, const std::string& line);
    void PrintLockedFiles(const std::vector<platform::TNetFileInfo>& files);
    // The text of a page written by the wizard (Windows-1252 HTML), line by line.
    void PrintPage(const std::string& htmlFile);
    // Waits, serving the run meanwhile.
    void Wait(uint32_t ms);
    // A bar's figures, as the window's bar holds them, and how far the console showed them.
    struct Bar {
        int position = 0;
        int maximum = 100;
        int tenthsShown = 0;    // plain lines: the last tenth of the work printed
        uint64_t startTick = 0; // when the bar started from 0, for the download's speed
    };
    // The bar's line: the download (bytes, percentage, MB/s, time left), the unpacking, the
    // databases' levels; empty for a bar the console does not show.
    std::string ProgressText(const std::string& barName, const Bar& bar) const;
    void ShowProgress(const std::string& barName);

    ConsoleAnswers m_answers;
    platform::IClock& m_clock;
    std::FILE* m_out;
    std::FILE* m_err;
    ExitFunction m_exit;
    Wizard* m_wizard = nullptr;
    WizardPage m_page = WizardPage::nbpInizia;
    std::string m_header; // the last header printed
    std::map<std::string, bool> m_checked;
    std::map<std::string, Bar> m_bars;
    // The database whose level is applied, the level's place among those it is behind.
    std::string m_databaseAlias;
    int m_databaseLevel = 0, m_databaseLevels = 0;
    size_t m_progressWidth = 0;           // of the line last drawn, so a shorter one covers it
    std::optional<uint64_t> m_timeoutDue; // tick at which the timer fires, while enabled
    bool m_progressShown = false;
    bool m_closed = false;
    bool m_ending = false; // EndProcess has begun
};
