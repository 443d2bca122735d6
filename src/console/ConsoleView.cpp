#include "console/ConsoleView.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_closeRequested = 0;

void RequestClose(int) {
    g_closeRequested = 1;
}

// Ctrl-C and SIGTERM are the operator closing the window. The embedded database engine puts
// handlers of its own on these signals when it starts, which would swallow them: ours are put
// back at every pump.
void InstallCloseHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace

ConsoleView::ConsoleView(ConsoleAnswers answers, std::FILE* out, std::FILE* err, ExitFunction exitFunction)
    : m_answers(std::move(answers)), m_out(out), m_err(err), m_exit(std::move(exitFunction)) {
    if (!m_exit)
        m_exit = [](int code) { std::_Exit(code); };
    m_pause = [this](uint32_t ms) { PauseServingSignals(ms); };
    InstallCloseHandlers();
}

void ConsoleView::Pump() {
    InstallCloseHandlers();
    // Closing during a step ends the program at once, as the window does with a connection
    // open; a database transaction under way is rolled back by the server.
    if (g_closeRequested) {
        PrintLine(m_err, "Esecuzione interrotta dall'operatore.");
        ConsoleView::EndProcess(1);
    }
}

void ConsoleView::PrintLine(std::FILE* stream, const std::string& line) {
    // A progress line being redrawn is closed before anything else is printed.
    if (m_progressShown) {
        std::fputc('\n', m_out);
        m_progressShown = false;
    }
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void ConsoleView::SetHeader(const std::string& title, const std::string& details) {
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

void ConsoleView::SetProgress(const std::string& barName, int position) {
    m_progress[barName] = position;
    // Only a terminal gets the redrawn progress line; a log file would fill with it.
    if (!isatty(fileno(m_out)))
        return;
    int maximum = m_progressMax.count(barName) ? m_progressMax[barName] : 100;
    int percent = maximum > 0 ? position * 100 / maximum : 0;
    std::fprintf(m_out, "\r%s: %3d%%", barName.c_str(), percent);
    std::fflush(m_out);
    m_progressShown = true;
}

void ConsoleView::SetProgressMax(const std::string& barName, int maximum) {
    m_progressMax[barName] = maximum;
}

void ConsoleView::StepProgress(const std::string& barName) {
    SetProgress(barName, m_progress[barName] + 1);
}

bool ConsoleView::IsChecked(const std::string& name) const {
    auto found = m_checked.find(name);
    return found != m_checked.end() && found->second;
}

void ConsoleView::ShowNotesPage(const std::string& htmlFile) {
    PrintLine(m_out, "Elenco degli aggiornamenti: " + htmlFile);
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
    ConsoleView::EndProcess(2);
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
    PrintLine(m_out, "Comunicazione importante: " + htmlFile);
    return DialogResult::Ok;
}

DialogResult ConsoleView::ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                            const std::function<void()>&, const std::function<void()>&) {
    PrintLine(m_out, "Alcuni utenti risultano collegati a Velmar:");
    for (const LoggedOnUser& user : users)
        PrintLine(m_out, "  " + user.DatabaseName + "  " + user.UserName + "  " + user.ComputerName + "  " +
                             user.Application + "  " + user.LogonTime);
    std::string choice = m_answers.LoggedUsersChoice();
    if (choice.empty())
        EndUnanswered("Utenti collegati: scegliere se ignorarli o interrompere l'aggiornamento.",
                      "logged-users=ignore|abort");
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
        m_pause(LockedFilesPauseMs);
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

void ConsoleView::PauseServingSignals(uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += 100) {
        Pump();
        usleep(100 * 1000);
    }
    Pump();
}

void ConsoleView::CloseWindow() {
    m_closed = true;
}

bool ConsoleView::CloseRequested() const {
    return m_closed || g_closeRequested != 0;
}

void ConsoleView::EndProcess(int exitCode) {
    std::fflush(m_out);
    std::fflush(m_err);
    m_exit(exitCode);
    std::_Exit(exitCode); // an exit function that returned must not let the run go on
}

void ConsoleView::RunUntilClosed() {
    InstallCloseHandlers();
    while (!CloseRequested())
        usleep(100 * 1000);
}
