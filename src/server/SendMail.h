#pragma once

#include <string>

// The client of the back office's "/sendmail" service, which mails a notification for the
// wizard (an update finished, a script failed, an update was forced).

// Asks the back office at backOfficeAddress (scheme, host and port: the deployment setting
// BackOfficeAddress) to send a mail. Returns the service's reply body as received, whatever it
// holds, or "error: " + the failure's text when the request failed (no connection, an HTTP
// status of 400 or more, a bad address). Never raises and logs nothing: the callers go on with
// the update whatever happens here, and decide themselves what to report.
std::string SendMail(const std::string& backOfficeAddress, const std::string& productCode,
                     const std::string& to, const std::string& from, const std::string& subject,
                     const std::string& body);

// Who the installation is to the back office, as every notification gives it.
struct BackOfficeIdentity {
    std::string productCode; // ProductCode + "-" + ComputerName, in lower case
    std::string from;        // productCode + "@" + MailDomain
};

BackOfficeIdentity MakeBackOfficeIdentity(const std::string& productCode, const std::string& computerName,
                                          const std::string& mailDomain);
