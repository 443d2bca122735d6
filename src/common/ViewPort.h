#pragma once

#include "common/WizardPage.h"

#include <string>

// Everything an operation does to the wizard's window goes through this port: the Qt window
// implements it, the unattended console implements it, and tests use a scripted one. Controls
// are named as in the window (`memUserLog`, `pbarDB`, ...).
class ViewPort {
public:
    virtual ~ViewPort() = default;

    virtual void ShowPage(WizardPage page) = 0;
    virtual WizardPage CurrentPage() const = 0;
    // The white header: `lbInfoTitle` and `lbInfoDetails`.
    virtual void SetHeader(const std::string& title, const std::string& details) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetApplicationTitle(const std::string& title) = 0;

    // The results box `memUserLog` and the debug box `memLog`.
    virtual void AddResultLine(const std::string& line) = 0;
    virtual void AddDebugLine(const std::string& line) = 0;
    virtual void SetDebugBoxVisible(bool visible) = 0;

    // A progress bar by its control name.
    virtual void SetProgress(const std::string& barName, int position) = 0;

    // The check box `cbPassiveMode`.
    virtual void SetPassiveMode(bool checked) = 0;
    virtual bool PassiveMode() const = 0;

    // Modal message boxes: information, and the standard error box.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;

    // Serves pending window events (clicks, timers, painting) during long steps.
    virtual void Pump() = 0;
};
