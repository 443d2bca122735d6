/*
 * Sends each message to the results box, to the log file outside plan mode, and to the debug box
 * in debug mode. The log keeps references only, so the state, view, clock and formats must outlive
 * it; PlanMode and DebugMode are read afresh for each message.
 */
#include "common/UpdateLog.h"

#include "common/TextFiles.h"

UpdateLog::UpdateLog(const GlobalState& state, ViewPort& view, const platform::IClock& clock,
                     const RegionalFormats& formats)
    : m_state(state), m_view(view), m_clock(clock), m_formats(formats) {}

std::string UpdateLog::LogTimestamp() const {
    return m_formats.DateTimeText(LocalDateTime(m_clock.Now())) + " ";
}

std::string UpdateLog::LogFilePath() const {
    return m_state.ProgramFolder + "Rinnovo.log";
}

void UpdateLog::LogMessage(const std::string& text) {
    std::string line = LogTimestamp() + text;
    // A plan writes nothing, its log included: the lines are only shown.
    if (!m_state.PlanMode)
        AppendLinesToFile(LogFilePath(), {line});
    m_view.AddResultLine(line);
    if (m_state.DebugMode)
        m_view.AddDebugLine(line);
}

void UpdateLog::AppendErrorsLog(const std::vector<std::string>& errorLines) {
    // An empty list is skipped, since appending would otherwise create the file with nothing in
    // it.
    if (!errorLines.empty())
        AppendLinesToFile(m_state.ProgramFolder + "RinnovoErrors.log", errorLines);
}
