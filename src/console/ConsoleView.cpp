#include "console/ConsoleView.h"

#include "common/ExitCodes.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"
#include "platform/HtmlText.h"
#include "platform/StopSignals.h"
#include "platform/Terminal.h"
#include "wizard/HandlerBoundary.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

ConsoleView::ConsoleView(ConsoleAnswers answers, platform::IClock& clock, std::FILE* out, std::FILE* err,
                         ExitFunction exitFunction)
    : m_answers(std::move(answers)), m_clock(clock), m_out(out), m_err(err), m_exit(std::move(exitFunction)) {
    if (!m_exit)
        m_exit = [](int code) { std::_Exit(code); };
    // Ctrl-C, SIGTERM and SIGHUP are the operator stopping the run; a stop recorded before the
    // view existed is served at the first pump.
    platform::InstallStopSignalHandlers();
}

ConsoleView::~ConsoleView() {
    platform::RestoreDefaultStopHandlers();
}

void ConsoleView::Pump() {
    // While the program ends, what it still does (the services started again) is not
    // interrupted by another stop or the timer.
    if (m_ending)
        return;
    // The database client puts handlers of its own on the stop signals when it starts; it passes
    // a stop on to ours, but ours are put back at every pump so as not to depend on it.
    platform::InstallStopSignalHandlers();
    // A stop outside the update run ends the program at once; during it, the run stops as
    // "Interrompi" stops it and puts back what it stopped before the program ends.
    if (platform::TakeStopSignal()) {
        PrintLine(m_err, "Esecuzione interrotta dall'operatore.");
        if (!m_wizard)
            ConsoleView::EndProcess(kExitStopped);
        if (m_wizard->UpdateRunUnderWay())
            PrintLine(m_err, "Rinnovo conclude l'operazione in corso e riavvia i servizi fermati prima di "
                             "terminare.");
        RunHandler(*this, [this] { m_wizard->OperatorStop(); });
    }
    // The timer fires here as the window's event loop fires it, while events are served.
    if (m_timeoutDue && m_clock.TickMs() >= *m_timeoutDue) {
        m_timeoutDue.reset();
        if (m_wizard)
            RunHandler(*this, [this] { m_wizard->timTimeoutTimer(); });
    }
}

void ConsoleView::SetTimeoutTimerEnabled(bool enabled) {
    // Enabling again starts the interval again, as the window's timer does.
    if (enabled)
        m_timeoutDue = m_clock.TickMs() + kTimeoutMs;
    else
        m_timeoutDue.reset();
}

void ConsoleView::PrintLine(std::FILE* stream, const std::string& line) {
    // A progress line being redrawn is closed before anything else is printed.
    if (m_progressShown) {
        std::fputc('\n', m_out);
        m_progressShown = false;
        m_progressWidth = 0;
    }
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void ConsoleView::SetHeader(const std::string& title, const std::string& details) {
    // The window sets the header again when it refreshes the page; the terminal shows it once.
    std::string header = title + "\n" + details;
    if (header == m_header)
        return;
    m_header = header;
    PrintLine(m_out, "== " + title + " ==");
    PrintLine(m_out, details);
}

void ConsoleView::SetCaption(const std::string& caption) {
    PrintLine(m_out, caption);
}

void ConsoleView::SetLabel(const std::string& labelName, const std::string& text) {
    if (!text.empty() && labelName != "lbConnessioneInfo")
        PrintLine(m_out, "> " + text);
}

void ConsoleView::AddResultLine(const std::string& line) {
    PrintLine(m_out, line);
}

namespace {

// Bytes with one decimal, the Italian way ("12,3"), in megabytes or, for what is less than one,
// kilobytes.
std::string Amount(double bytes, bool megabytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / (megabytes ? 1e6 : 1e3));
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result + (megabytes ? " MB" : " kB");
}

// Seconds as minutes and seconds ("2:05").
std::string MinutesSeconds(uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

int Percent(int position, int maximum) {
    if (maximum <= 0)
        return 0;
    return static_cast<int>(std::clamp<int64_t>(int64_t{position} * 100 / maximum, 0, 100));
}

} // namespace

std::string ConsoleView::ProgressText(const std::string& barName, const Bar& bar) const {
    int percent = Percent(bar.position, bar.maximum);
    // The archive (or a script) being fetched is the bar the transfer feeds with its bytes.
    if (m_wizard && barName == m_wizard->State().TransferProgressBar) {
        bool megabytes = bar.maximum >= 1000000;
        std::string text = "Scaricamento: " + Amount(bar.position, megabytes) + " di " +
                           Amount(bar.maximum, megabytes) + " (" + std::to_string(percent) + "%)";
        uint64_t elapsedMs = m_clock.TickMs() - bar.startTick;
        if (elapsedMs > 0 && bar.position > 0) {
            double bytesPerSecond = bar.position * 1000.0 / static_cast<double>(elapsedMs);
            auto left = static_cast<uint64_t>(std::llround((bar.maximum - bar.position) / bytesPerSecond));
            text += ", " + Amount(bytesPerSecond, true) + "/s, " + MinutesSeconds(left) + " rimanenti";
        }
        return text;
    }
    if (barName == "pbZip")
        return "Decompressione: " + std::to_string(percent) + "%";
    if (barName == "pbarDB") {
        std::string text = "Aggiornamento dei database: " + std::to_string(percent) + "%";
        if (!m_databaseAlias.empty())
            text += ", database \"" + m_databaseAlias + "\" livello " + std::to_string(m_databaseLevel) +
                    " di " + std::to_string(m_databaseLevels);
        return text;
    }
    return {};
}

void ConsoleView::ShowProgress(const std::string& barName) {
    Bar& bar = m_bars[barName];
    // A bar at its start has nothing to tell yet (the transfer gives its size just after).
    std::string text = ProgressText(barName, bar);
    if (text.empty() || bar.maximum <= 0 || bar.position <= 0)
        return;
    if (platform::IsTerminal(m_out)) {
        // One line, drawn again in place; a shorter line covers the longer one before it.
        size_t width = text.size();
        text.append(m_progressWidth > width ? m_progressWidth - width : 0, ' ');
        std::fprintf(m_out, "\r%s", text.c_str());
        std::fflush(m_out);
        m_progressWidth = width;
        m_progressShown = true;
        return;
    }
    // A log or a pipe gets a plain line at every tenth of the work, not every figure.
    int tenths = static_cast<int>(std::clamp<int64_t>(int64_t{bar.position} * 10 / bar.maximum, 0, 10));
    if (tenths <= bar.tenthsShown)
        return;
    bar.tenthsShown = tenths;
    PrintLine(m_out, text);
}

void ConsoleView::SetProgress(const std::string& barName, int position) {
    Bar& bar = m_bars[barName];
    // A bar set back to its start begins a new piece of work.
    if (position == 0 || position < bar.position) {
        bar.tenthsShown = 0;
        bar.startTick = m_clock.TickMs();
    }
    bar.position = position;
    ShowProgress(barName);
}

void ConsoleView::SetProgressMax(const std::string& barName, int maximum) {
    Bar& bar = m_bars[barName];
    if (maximum != bar.maximum) {
        bar.maximum = maximum;
        bar.tenthsShown = Percent(bar.position, maximum) / 10;
    }
}

void ConsoleView::StepProgress(const std::string& barName) {
    SetProgress(barName, m_bars[barName].position + 1);
    // The level named goes with the one step that follows it: the step that begins a database's
    // turn, and any after a level that failed, name none.
    if (barName == "pbarDB")
        m_databaseAlias.clear();
}

void ConsoleView::SetDatabaseLevel(const std::string& alias, int level, int levels) {
    m_databaseAlias = alias;
    m_databaseLevel = level;
    m_databaseLevels = levels;
    // Shown with the bar's step once the level is applied.
}

bool ConsoleView::IsChecked(const std::string& name) const {
    // The passive mode given on the command line stands for the box, whatever the settings say.
    if (name == "cbPassiveMode")
        if (std::optional<bool> passive = m_answers.PassiveMode())
            return *passive;
    auto found = m_checked.find(name);
    return found != m_checked.end() && found->second;
}

void ConsoleView::PrintPage(const std::string& htmlFile) {
    std::string bytes, error;
    if (platform::ReadWholeFile(htmlFile, bytes, error) != platform::ReadResult::Ok) {
        PrintLine(m_err, "Impossibile leggere la pagina \"" + htmlFile + "\": " + error);
        return;
    }
    std::string text = platform::HtmlToPlainText(platform::Cp1252ToUtf8(bytes));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        PrintLine(m_out, "  " + text.substr(start, end - start));
        start = end + 1;
    }
}

void ConsoleView::ShowNotesPage(const std::string& htmlFile) {
    PrintLine(m_out, "Elenco degli aggiornamenti (pagina: " + htmlFile + "):");
    PrintPage(htmlFile);
}

void ConsoleView::ShowMessage(const std::string& text) {
    PrintLine(m_out, text);
}

void ConsoleView::ShowError(const std::string& text) {
    PrintLine(m_err, "ERRORE: " + text);
}

void ConsoleView::EndUnanswered(const std::string& text, const std::string& option) {
    PrintLine(m_err, text);
    PrintLine(m_err, "Nessuna risposta indicata: avviare Rinnovo con l'opzione --" + option +
                         ". Esecuzione terminata.");
    ConsoleView::EndProcess(kExitUnanswered);
}

bool ConsoleView::Ask(Question question, QuestionStyle, const std::string& text) {
    std::optional<bool> answer = m_answers.Answer(question);
    if (!answer)
        EndUnanswered(text, ConsoleAnswers::OptionOf(question) + "=no|<n>");
    PrintLine(m_out, text + " -> " + (*answer ? "Sì" : "No"));
    return *answer;
}

DialogResult ConsoleView::ShowBackupMemorandum() {
    if (!m_answers.BackupConfirmed())
        EndUnanswered("Hai effettuato il backup del/i database di Velmar?", "backup-confirmed");
    PrintLine(m_out, "Backup dei dati confermato (--backup-confirmed).");
    return DialogResult::Ok;
}

DialogResult ConsoleView::ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) {
    std::string text = "Velmar, su questo sistema, non viene più aggiornato dal " + lastUpdateDate + ".";
    if (!m_answers.LongUpdateAccepted())
        EndUnanswered(text, "accept-long-update");
    PrintLine(m_out, text + " -> continua (--accept-long-update)");
    return DialogResult::Ok;
}

DialogResult ConsoleView::ShowCommunication(const std::string& htmlFile) {
    // The caller removes the page once the dialog is over: it is printed now. Its text is also
    // part of the notes page, which stays.
    PrintLine(m_out, "== Comunicazione importante ==");
    PrintLine(m_out, "Questo messaggio viene visualizzato perché rilevante nell'utilizzo di Velmar. Leggerlo "
                     "con attenzione.");
    PrintPage(htmlFile);
    return DialogResult::Ok;
}

DialogResult ConsoleView::ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                            const std::function<void()>& sendCloseRequest,
                                            const std::function<void()>& forceClose) {
    PrintLine(m_out, "Alcuni utenti risultano collegati a Velmar:");
    for (const LoggedOnUser& user : users)
        PrintLine(m_out, "  " + user.DatabaseName + "  " + user.UserName + "  " + user.ComputerName + "  " +
                             user.Application + "  " + user.LogonTime);
    std::string choice = m_answers.LoggedUsersChoice();
    if (choice.empty())
        EndUnanswered("Utenti collegati: scegliere se ignorarli, verificarli di nuovo o interrompere "
                      "l'aggiornamento.",
                      "logged-users=ignore|retry[:N]|abort");
    // The dialog's two buttons that ask the programs to close, pressed before the answer.
    if (m_answers.SendCloseRequest()) {
        PrintLine(m_out, "Invio della richiesta di chiusura ai programmi (--close-request)");
        sendCloseRequest();
    }
    if (m_answers.ForceClose()) {
        PrintLine(m_out, "Chiusura forzata dei programmi (--force-close)");
        forceClose();
    }
    if (choice == "retry") {
        if (m_answers.TakeLoggedUsersRetry()) {
            PrintLine(m_out, "Utenti collegati -> nuova verifica tra " +
                                 std::to_string(kLoggedUsersRetryWaitMs / 1000) +
                                 " secondi (--logged-users)");
            Wait(kLoggedUsersRetryWaitMs);
            return DialogResult::Retry;
        }
        // No check left: the safe way out is to leave the databases alone.
        PrintLine(m_out,
                  "Utenti ancora collegati dopo le verifiche richieste -> interrompi (--logged-users)");
        return DialogResult::Abort;
    }
    PrintLine(m_out, "Utenti collegati -> " + choice + " (--logged-users)");
    return choice == "ignore" ? DialogResult::Ignore : DialogResult::Abort;
}

void ConsoleView::PrintLockedFiles(const std::vector<platform::TNetFileInfo>& files) {
    PrintLine(m_out, "Alcuni files di Velmar sono bloccati:");
    for (const platform::TNetFileInfo& file : files)
        PrintLine(m_out, "  " + file.Path + "  " + platform::FileUserText(file) + "  (" + file.ProgramName +
                             ", processo " + std::to_string(file.ProcessId) + ")");
}

DialogResult
ConsoleView::ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                             const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) {
    PrintLockedFiles(files);
    const std::string choice = m_answers.LockedFilesChoice();
    if (choice.empty())
        EndUnanswered("File bloccati: scegliere se riprovare, ignorarli o interrompere l'aggiornamento.",
                      "locked-files=ignore|abort|retry[:<n>]");
    if (choice == "ignore") {
        PrintLine(m_out, "File bloccati -> ignora (--locked-files)");
        return DialogResult::Ignore;
    }
    if (choice == "abort") {
        PrintLine(m_out, "File bloccati -> interrompi aggiornamento (--locked-files)");
        return DialogResult::Abort;
    }
    const int retries = m_answers.LockedFilesRetries();
    for (int attempt = 1; attempt <= retries; ++attempt) {
        PrintLine(m_out, "Nuovo controllo dei file bloccati tra " +
                             std::to_string(LockedFilesPauseMs / 1000) + " secondi (" +
                             std::to_string(attempt) + " di " + std::to_string(retries) + ")");
        Wait(LockedFilesPauseMs);
        std::vector<platform::TNetFileInfo> again = listAgain();
        if (again.empty()) {
            PrintLine(m_out, "Nessun file bloccato: l'aggiornamento prosegue.");
            return DialogResult::Ok;
        }
        PrintLockedFiles(again);
    }
    PrintLine(m_out, "File ancora bloccati dopo " + std::to_string(retries) +
                         " controlli -> interrompi aggiornamento (--locked-files)");
    return DialogResult::Abort;
}

void ConsoleView::Wait(uint32_t ms) {
    uint64_t until = m_clock.TickMs() + ms;
    for (uint64_t now = m_clock.TickMs(); now < until; now = m_clock.TickMs()) {
        Pump();
        m_clock.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(100, until - now)));
    }
}

void ConsoleView::CloseWindow() {
    m_closed = true;
}

void ConsoleView::EndProcess(int exitCode) {
    m_ending = true;
    RunEndingHandler(exitCode);
    std::fflush(m_out);
    std::fflush(m_err);
    m_exit(exitCode);
    std::_Exit(exitCode); // an exit function that returned must not let the run go on
}

void ConsoleView::WaitUntilStopped() {
    for (;;) {
        Pump();
        m_clock.SleepMs(100);
    }
}
