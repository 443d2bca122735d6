#pragma once

#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/ViewPort.h"
#include "platform/Clock.h"

#include <string>
#include <vector>

// The update log: every message goes, time-stamped, to "Rinnovo.log" in the program folder
// (opened and closed for each message, so it survives an abrupt end; not in plan mode), to the
// results box, and in debug mode to the debug box.
class UpdateLog {
public:
    UpdateLog(const GlobalState& state, ViewPort& view, const platform::IClock& clock,
              const RegionalFormats& formats);

    // The current local date and time as text, followed by one blank.
    std::string LogTimestamp() const;

    // Raises RinnovoError when the log file cannot be written; the boxes then stay as they were.
    void LogMessage(const std::string& text);

    // Appends the collected error lines, without time stamps, to "RinnovoErrors.log".
    void AppendErrorsLog(const std::vector<std::string>& errorLines);

    std::string LogFilePath() const;

private:
    const GlobalState& m_state;
    ViewPort& m_view;
    const platform::IClock& m_clock;
    const RegionalFormats& m_formats;
};
