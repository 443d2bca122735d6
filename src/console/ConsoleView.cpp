#include "console/ConsoleView.h"

#include <csignal>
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
