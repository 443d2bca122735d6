#pragma once

#include "common/ViewPort.h"

#include <cstdio>
#include <map>
#include <string>

// The view for unattended runs: pages, log lines and messages are printed on the terminal.
class ConsoleView : public ViewPort {
public:
    explicit ConsoleView(std::FILE* out = stdout, std::FILE* err = stderr);

    void ShowPage(WizardPage page) override;
    WizardPage CurrentPage() const override { return m_page; }
    void SetHeader(const std::string& title, const std::string& details) override;
    void SetCaption(const std::string& caption) override;
    void SetApplicationTitle(const std::string&) override {}
    void AddResultLine(const std::string& line) override;
    void AddDebugLine(const std::string&) override {}
    void SetDebugBoxVisible(bool) override {}
    void SetLabel(const std::string&, const std::string&) override {}
    void SetProgress(const std::string&, int) override {}
    void SetProgressMax(const std::string&, int) override {}
    void StepProgress(const std::string&) override {}
    void SetZipProgressVisible(bool) override {}
    void SetStatusPanel(int, const std::string&) override {}
    void SetChecked(const std::string& name, bool checked) override { m_checked[name] = checked; }
    bool IsChecked(const std::string& name) const override {
        auto found = m_checked.find(name);
        return found != m_checked.end() && found->second;
    }
    void SetAbortEnabled(bool) override {}
    void SetWindowEnabled(bool) override {}
    void SetWindowVisible(bool) override {}
    void SetDisconnectPanelVisible(bool) override {}
    void SetSearchAnimationActive(bool) override {}
    void ShowNotesPage(const std::string&) override {}
    void PrintNotesPage() override {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Ask(Question, QuestionStyle, const std::string& text) override;
    DialogResult ShowBackupMemorandum() override;
    DialogResult ShowDaysGoneDisclaimer(const std::string& headerText) override;
    DialogResult ShowCommunication(const std::string& htmlFile) override;
    void SetTimeoutTimerEnabled(bool) override {}
    void Pump() override {}
    void CloseWindow() override;
    [[noreturn]] void EndProcess(int exitCode) override;

    // Serves the run until the operator ends it (Ctrl-C, or SIGTERM from a service manager).
    void RunUntilClosed();

private:
    std::FILE* m_out;
    std::FILE* m_err;
    WizardPage m_page = WizardPage::nbpInizia;
    std::map<std::string, bool> m_checked;
};
