#pragma once

#include "common/ViewPort.h"

#include <exception>
#include <functional>
#include <string>

// Every handler of the wizard runs behind this boundary: a window event, a console press, the
// start-up sequence, the update run. An error of any subsystem (the program's own, the FTP
// client's, the database's, the library's, anything else) ends the handler, not the program:
// it is shown in the standard error box with its text. A view's ProcessEnded passes through.
// Returns true when the handler ended normally; errorText, when given, receives the text shown.
bool RunHandler(ViewPort& view, const std::function<void()>& handler, std::string* errorText = nullptr);

// The text an error is shown with; never empty.
std::string ErrorText(const std::exception_ptr& error);
