#pragma once

#include "common/ViewPort.h"

#include <cstdio>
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
    void SetProgress(const std::string&, int) override {}
    void SetPassiveMode(bool checked) override { m_passiveMode = checked; }
    bool PassiveMode() const override { return m_passiveMode; }
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void Pump() override {}

    // Serves the run until the operator ends it (Ctrl-C, or SIGTERM from a service manager).
    void RunUntilClosed();

private:
    std::FILE* m_out;
    std::FILE* m_err;
    WizardPage m_page = WizardPage::nbpInizia;
    bool m_passiveMode = true;
};
