#include "console/ConsoleView.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_closeRequested = 0;

void RequestClose(int) { g_closeRequested = 1; }

} // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

void ConsoleView::ShowPage(WizardPage page) { m_page = page; }

void ConsoleView::SetHeader(const std::string& title, const std::string& details) {
    std::fprintf(m_out, "== %s ==\n%s\n", title.c_str(), details.c_str());
    std::fflush(m_out);
}

void ConsoleView::SetCaption(const std::string& caption) {
    std::fprintf(m_out, "%s\n", caption.c_str());
    std::fflush(m_out);
}

void ConsoleView::AddResultLine(const std::string& line) {
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

void ConsoleView::ShowMessage(const std::string& text) {
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void ConsoleView::ShowError(const std::string& text) {
    std::fprintf(m_err, "ERRORE: %s\n", text.c_str());
    std::fflush(m_err);
}

bool ConsoleView::Ask(Question, QuestionStyle, const std::string& text) {
    ShowError(text + "\nNessuna risposta prevista: esecuzione terminata.");
    EndProcess(1);
}

DialogResult ConsoleView::ShowBackupMemorandum() {
    ShowError("Conferma del backup dei dati richiesta: esecuzione terminata.");
    EndProcess(1);
}

DialogResult ConsoleView::ShowDaysGoneDisclaimer(const std::string& headerText) {
    ShowError(headerText + "\nNessuna risposta prevista: esecuzione terminata.");
    EndProcess(1);
}

DialogResult ConsoleView::ShowCommunication(const std::string& htmlFile) {
    ShowMessage("Comunicazione importante: " + htmlFile);
    return DialogResult::Ok;
}

void ConsoleView::CloseWindow() { g_closeRequested = 1; }

void ConsoleView::EndProcess(int exitCode) {
    std::fflush(m_out);
    std::fflush(m_err);
    std::_Exit(exitCode);
}

void ConsoleView::RunUntilClosed() {
    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    while (!g_closeRequested) {
        Pump();
        usleep(100 * 1000);
    }
}
