#pragma once

#include "platform/NetworkLimits.h"
#include "platform/TlsTrust.h"

#include <functional>
#include <string>

// Loads one HTTPS page at a time over libcurl, the way the wizard's hidden browser loads the
// server's packing page: every load is a new request (no cache, no cookies, no history), the
// address last loaded is kept, and a load runs to its end on the calling thread while a pump
// keeps the window alive and may stop it. The server's certificate is always verified. Nothing
// here raises; the outcome says how a load ended and Error() gives an Italian text.
//
// Limits of its own end a load on a server that does not answer: a connection (with its TLS
// handshake) not made within the connect limit, or an answer that has begun and then moves no
// byte for the stall limit, fails. The wait for the answer to begin is the caller's to bound:
// the packing page answers only once the archive is built, which may take longer than the
// stall limit, and RequestPage gives it its own time-out.
namespace platform {

// Which certificate authorities the HTTPS server may chain to.
using PageTrust = TlsTrust;

// Numbered as the browser's ready states.
enum class ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };

enum class PageOutcome {
    Loaded,  // the server answered; Status() and Body() hold its answer, whatever the status
    Failed,  // no answer: refused address, connection, certificate, time limit or transfer error
    Stopped, // Stop() was called while it ran
    Refused, // a load was already running (a call from inside the pump); that one goes on
};

class PageLoader {
public:
    // Called about every 50 ms while a load runs.
    using Pump = std::function<void()>;

    explicit PageLoader(PageTrust trust = {}, NetworkLimits limits = {});

    // Loads `address` (https only). Navigating to the address already loaded is a refresh.
    PageOutcome Navigate(const std::string& address, const Pump& pump);
    // Loads the address last loaded again.
    PageOutcome Refresh(const Pump& pump);
    // Ends the running load (called from the pump); nothing when none runs.
    void Stop();

    bool Busy() const { return m_busy; }
    ReadyState State() const { return m_state; }
    // The address of the last load, even one that failed; empty before the first.
    const std::string& LocationUrl() const { return m_location; }
    // HTTP status of the last answer, 0 when the last load got none.
    long Status() const { return m_status; }
    const std::string& Body() const { return m_body; }
    // Why the last load failed or stopped; empty after an answer.
    const std::string& Error() const { return m_error; }

private:
    PageTrust m_trust;
    NetworkLimits m_limits;
    bool m_busy = false;
    bool m_stopRequested = false;
    ReadyState m_state = ReadyState::Uninitialized;
    std::string m_location;
    long m_status = 0;
    std::string m_body;
    std::string m_error;
};

} // namespace platform
