#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Firebird {
class IStatus;
}

namespace platform::firebird {

// A failure reported by the Firebird client or server. what() is the server's own text, one
// message per line, as fb_interpret gives it; the codes let callers tell failures apart.
class FirebirdError : public std::runtime_error {
public:
    explicit FirebirdError(const std::string& text, std::vector<intptr_t> gdsCodes, int sqlCode,
                           std::string sqlState);

    // Every GDS code of the status vector, the primary one first.
    const std::vector<intptr_t>& GdsCodes() const { return m_gdsCodes; }
    intptr_t GdsCode() const { return m_gdsCodes.empty() ? 0 : m_gdsCodes.front(); }
    int SqlCode() const { return m_sqlCode; }
    const std::string& SqlState() const { return m_sqlState; }
    bool Has(intptr_t gdsCode) const;

private:
    std::vector<intptr_t> m_gdsCodes;
    int m_sqlCode;
    std::string m_sqlState;
};

// The error held by a status vector. A secret (the password of an attach) is masked should the
// text ever carry it.
FirebirdError ErrorFromStatus(const Firebird::IStatus& status, const std::string& secret = {});

} // namespace platform::firebird
