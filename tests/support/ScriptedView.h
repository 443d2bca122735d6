#pragma once

#include "common/ViewPort.h"

#include <map>
#include <string>
#include <vector>

// A view for flow tests: records what the flow did to the window.
class ScriptedView : public ViewPort {
public:
    void ShowPage(WizardPage page) override {
        page_ = page;
        pagesShown.push_back(page);
    }
    WizardPage CurrentPage() const override { return page_; }
    void SetHeader(const std::string& title, const std::string& details) override {
        headerTitle = title;
        headerDetails = details;
    }
    void SetCaption(const std::string& text) override { caption = text; }
    void SetApplicationTitle(const std::string& text) override { applicationTitle = text; }
    void AddResultLine(const std::string& line) override { resultLines.push_back(line); }
    void AddDebugLine(const std::string& line) override { debugLines.push_back(line); }
    void SetDebugBoxVisible(bool visible) override { debugBoxVisible = visible; }
    void SetProgress(const std::string& bar, int position) override { progress[bar] = position; }
    void SetPassiveMode(bool checked) override { passiveMode = checked; }
    bool PassiveMode() const override { return passiveMode; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void Pump() override { ++pumps; }

    std::vector<WizardPage> pagesShown;
    std::string headerTitle, headerDetails, caption, applicationTitle;
    std::vector<std::string> resultLines, debugLines, messages, errors;
    std::map<std::string, int> progress;
    bool debugBoxVisible = false;
    bool passiveMode = false;
    int pumps = 0;

private:
    WizardPage page_ = WizardPage::nbpInizia;
};
