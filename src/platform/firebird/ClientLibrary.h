#pragma once

#include "platform/firebird/FirebirdError.h"

#include <firebird/Interface.h>

#include <string>
#include <utility>

// The entry points of the client library and the one way this wrapper calls it: a status that
// throws, whose error leaves the call as a FirebirdError.
namespace platform::firebird {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// A status object of the client library, disposed at the end of its scope.
class OwnedStatus {
public:
    OwnedStatus() : m_status(Master()->getStatus()) {}
    ~OwnedStatus() { m_status->dispose(); }
    OwnedStatus(const OwnedStatus&) = delete;
    OwnedStatus& operator=(const OwnedStatus&) = delete;
    Firebird::IStatus* Get() const { return m_status; }

private:
    Firebird::IStatus* m_status;
};

// Runs body(status) and turns a failure reported through the status into a FirebirdError.
// `secret` is masked in the error text (the password of an attach).
template <typename Body> decltype(auto) Call(Body&& body, const std::string& secret = {}) {
    OwnedStatus owned;
    Firebird::ThrowStatusWrapper status(owned.Get());
    try {
        return std::forward<Body>(body)(&status);
    } catch (const Firebird::FbException& e) {
        throw ErrorFromStatus(*e.getStatus(), secret);
    }
}

// For clean-up paths: the failure is dropped, the result says whether the call succeeded.
template <typename Body> bool CallQuietly(Body&& body) noexcept {
    try {
        Call(std::forward<Body>(body));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace platform::firebird
