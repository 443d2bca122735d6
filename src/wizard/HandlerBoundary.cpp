/*
 * Turns an exception thrown by a wizard handler into a text and shows it through the view, so the
 * caller gets false instead of the exception.
 */
#include "wizard/HandlerBoundary.h"

#include "common/RinnovoError.h"
#include "platform/FtpError.h"
#include "platform/firebird/FirebirdError.h"

#include <new>

namespace {

std::string OrFallback(const std::string& text) {
    return text.empty() ? "Errore imprevisto." : text;
}

} // namespace

std::string ErrorText(const std::exception_ptr& error) {
    // Needs a non-null error. The first matching clause wins, so the specific types must stay
    // above std::exception, which would also catch bad_alloc.
    try {
        std::rethrow_exception(error);
    } catch (const RinnovoError& failure) {
        return OrFallback(failure.what());
    } catch (const platform::FtpError& failure) {
        // The server's reply or curl's description, as the session's log has it.
        return OrFallback(failure.what());
    } catch (const platform::firebird::FirebirdError& failure) {
        return "Errore del database: " + OrFallback(failure.what());
    } catch (const std::bad_alloc&) {
        return "Memoria insufficiente per proseguire.";
    } catch (const std::exception& failure) {
        return OrFallback(failure.what());
    } catch (...) {
        return "Errore imprevisto.";
    }
}

bool RunHandler(ViewPort& view, const std::function<void()>& handler, std::string* errorText) {
    std::exception_ptr error;
    try {
        handler();
        return true;
    } catch (const ProcessEnded&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    std::string text = ErrorText(error);
    // Filled before the box is shown, so the caller's text is set even if ShowError throws; on
    // success it is left untouched.
    if (errorText)
        *errorText = text;
    view.ShowError(text);
    return false;
}
