#pragma once

#include "common/ViewPort.h"

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A view for flow tests: records what the flow did to the window and answers questions and
// dialogs from lists the test fills beforehand. A question or dialog with no answer left
// fails the test by raising, so a flow never goes on on a guess.
class ScriptedView : public ViewPort {
public:
    // Raised by EndProcess, so a test sees where the program would have ended.
    using ProcessEnded = ::ProcessEnded;
    struct Unanswered : std::logic_error {
        using std::logic_error::logic_error;
    };

    void SelectPage(WizardPage page) override {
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
    void SetLabel(const std::string& name, const std::string& text) override {
        labels[name] = text;
        labelsShown.push_back(name + "=" + text);
        if (onLabel)
            onLabel(name, text);
    }

    void AddResultLine(const std::string& line) override {
        resultLines.push_back(line);
        if (onResultLine)
            onResultLine(line);
    }
    void AddDebugLine(const std::string& line) override { debugLines.push_back(line); }
    void SetDebugBoxVisible(bool visible) override { debugBoxVisible = visible; }

    void SetProgress(const std::string& bar, int position) override { progress[bar] = position; }
    void SetProgressMax(const std::string& bar, int maximum) override { progressMax[bar] = maximum; }
    void StepProgress(const std::string& bar) override { ++progress[bar]; }
    void SetZipProgressVisible(bool visible) override { zipProgressVisible = visible; }
    void SetStatusPanel(int panel, const std::string& text) override { statusPanels[panel] = text; }

    void SetChecked(const std::string& name, bool value) override { checked[name] = value; }
    bool IsChecked(const std::string& name) const override {
        auto found = checked.find(name);
        return found != checked.end() && found->second;
    }

    void SetAbortEnabled(bool enabled) override { abortEnabled = enabled; }
    void SetWindowEnabled(bool enabled) override { windowEnabled = enabled; }
    void SetWindowVisible(bool visible) override { windowVisible = visible; }
    int WindowTop() const override { return 120; }
    int WindowLeft() const override { return 240; }
    void SetDisconnectPanelVisible(bool visible) override { disconnectPanelVisible = visible; }
    void SetSearchAnimationActive(bool active) override { searchAnimationActive = active; }

    void ShowNotesPage(const std::string& htmlFile) override { notesPage = htmlFile; }
    void PrintNotesPage() override { ++notesPrinted; }

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool Ask(Question question, QuestionStyle, const std::string& text) override {
        questionsAsked.push_back(text);
        auto& queue = answers[question];
        if (queue.empty())
            throw Unanswered("unanswered question: " + text);
        bool answer = queue.front();
        queue.pop_front();
        return answer;
    }

    DialogResult ShowBackupMemorandum() override { return NextDialog("backup memorandum"); }
    DialogResult ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) override {
        daysGoneDates.push_back(lastUpdateDate);
        return NextDialog("days-gone disclaimer");
    }
    DialogResult ShowCommunication(const std::string& htmlFile) override {
        communications.push_back(htmlFile);
        return DialogResult::Ok;
    }

    DialogResult ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                   const std::function<void()>& sendCloseRequest,
                                   const std::function<void()>& forceClose) override {
        loggedOnShown.push_back(users);
        if (onLoggedOnUsers)
            onLoggedOnUsers(sendCloseRequest, forceClose);
        return NextDialog("logged-on users");
    }

    // Answers from the dialog list as the operator would press the buttons: a Retry lists again,
    // and a list that comes back empty ends the dialog with Ok.
    DialogResult
    ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                    const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) override {
        lockedFilesShown.push_back(files);
        for (;;) {
            if (onLockedFiles)
                onLockedFiles();
            DialogResult result = NextDialog("locked files");
            if (result != DialogResult::Retry)
                return result;
            lockedFilesShown.push_back(listAgain());
            if (lockedFilesShown.back().empty())
                return DialogResult::Ok;
        }
    }

    void SetTimeoutTimerEnabled(bool enabled) override { timeoutTimerEnabled = enabled; }
    void Pump() override {
        ++pumps;
        if (onPump)
            onPump();
    }
    void CloseWindow() override { ++closeRequests; }
    [[noreturn]] void EndProcess(int exitCode) override {
        RunEndingHandler(exitCode);
        throw ProcessEnded{exitCode};
    }

    // Every list the logged-on users dialog showed; the test may press its buttons meanwhile.
    std::vector<std::vector<LoggedOnUser>> loggedOnShown;
    std::function<void(const std::function<void()>& sendCloseRequest,
                       const std::function<void()>& forceClose)>
        onLoggedOnUsers;
    // Every list the locked-files dialog showed, the first and those of each retry; the test may
    // release a file meanwhile, before the dialog is answered.
    std::vector<std::vector<platform::TNetFileInfo>> lockedFilesShown;
    std::function<void()> onLockedFiles;
    // Runs at every pump: a test may advance its clock there, as time passes during a step.
    std::function<void()> onPump;
    // Runs for every line logged, once it is recorded: a test may act at a point of a step.
    std::function<void(const std::string&)> onResultLine;
    // The results page's lines, one per line of text.
    std::string ResultText() const {
        std::string text;
        for (const std::string& line : resultLines)
            text += line + "\n";
        return text;
    }

    // Called as each label is set: the name and the text.
    std::function<void(const std::string&, const std::string&)> onLabel;
    // Answers, used in order.
    std::map<Question, std::deque<bool>> answers;
    std::deque<DialogResult> dialogResults;

    std::vector<WizardPage> pagesShown;
    std::string headerTitle, headerDetails, caption, applicationTitle, notesPage;
    std::map<std::string, std::string> labels;
    std::vector<std::string> labelsShown; // every change, as "lbOp=text", in order
    std::vector<std::string> resultLines, debugLines, messages, errors, questionsAsked, daysGoneDates,
        communications;
    std::map<std::string, int> progress, progressMax;
    std::map<int, std::string> statusPanels;
    std::map<std::string, bool> checked;
    bool debugBoxVisible = false, zipProgressVisible = false, abortEnabled = false, windowEnabled = true,
         windowVisible = true, disconnectPanelVisible = false, searchAnimationActive = false,
         timeoutTimerEnabled = false;
    int pumps = 0, notesPrinted = 0, closeRequests = 0;

private:
    DialogResult NextDialog(const char* what) {
        if (dialogResults.empty())
            throw Unanswered(std::string("unanswered dialog: ") + what);
        DialogResult result = dialogResults.front();
        dialogResults.pop_front();
        return result;
    }

    WizardPage page_ = WizardPage::nbpInizia;
};
