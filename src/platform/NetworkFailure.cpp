/*
 * Turns a failed network request into an Italian sentence for the operator. ClassifyCurlFailure
 * reduces curl's result to a NetworkFailure, and NetworkFailureText words that value around the
 * server's name. SilenceDetail supplies the detail for a time-out that the caller measured itself.
 * The functions keep no state.
 */
#include "platform/NetworkFailure.h"

#include <cerrno>
#include <curl/curl.h>

namespace platform {

NetworkFailure ClassifyCurlFailure(int curlCode, long systemError, const std::string& curlText) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_CONNECT:
        // curl has one code for every failed connection, so the system's error number tells the
        // cases apart; any other number, 0 included, counts as unreachable.
        if (systemError == ECONNREFUSED)
            return NetworkFailure::Refused;
        if (systemError == ETIMEDOUT)
            return NetworkFailure::TimedOut;
        return NetworkFailure::Unreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
        return NetworkFailure::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return NetworkFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        // curl checks the name itself, after the chain, and says so in its own words ("no
        // alternative certificate subject name matches target host name").
        return curlText.find("subject name") != std::string::npos ? NetworkFailure::CertificateName
                                                                  : NetworkFailure::CertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
        return NetworkFailure::SecureChannel;
    case CURLE_LOGIN_DENIED:
        return NetworkFailure::LoginRefused;
    default:
        return NetworkFailure::Other;
    }
}

// Whole seconds are shown as such: 45000 gives "45 s", while 1500 stays "1500 ms" because a
// division would lose the half second.
std::string SilenceDetail(std::chrono::milliseconds stall) {
    long long ms = stall.count();
    return "nessun dato per " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

std::string NetworkFailureText(NetworkFailure failure, const std::string& server, const std::string& detail) {
    std::string text;
    // There is no default, so a compiler that checks enum switches can point out a value added
    // without its text; such a value would leave the sentence empty.
    switch (failure) {
    case NetworkFailure::Refused:
        text = "Connessione rifiutata dal server " + server;
        break;
    case NetworkFailure::Unreachable:
        text = "Server " + server + " non raggiungibile";
        break;
    case NetworkFailure::HostNotFound:
        text = "Nome del server " + server + " non trovato";
        break;
    case NetworkFailure::TimedOut:
        text = "Tempo esaurito in attesa del server " + server;
        break;
    case NetworkFailure::CertificateUntrusted:
        text = "Il certificato del server " + server + " non è attendibile";
        break;
    case NetworkFailure::CertificateName:
        text = "Il certificato del server " + server + " è intestato a un altro nome";
        break;
    case NetworkFailure::SecureChannel:
        text = "Connessione sicura con il server " + server + " non riuscita";
        break;
    case NetworkFailure::LoginRefused:
        text = "Accesso al server " + server + " rifiutato: nome utente o password non validi";
        break;
    case NetworkFailure::Other:
        text = "Errore di comunicazione con il server " + server;
        break;
    }
    // Without a detail the parentheses are left out too.
    return detail.empty() ? text : text + " (" + detail + ")";
}

} // namespace platform
