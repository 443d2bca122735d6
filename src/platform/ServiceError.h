#pragma once

#include <stdexcept>
#include <string>

// What the service manager raises. A refusal by systemd keeps the D-Bus error's own text
// ("Unit srvVelmarDBService.service not found.") and its name, so callers can tell the cases
// apart; the manager's own checks raise their fixed texts ("Service cannot be Stopped") with no
// name.
namespace platform {

class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const std::string& text, std::string busErrorName = {})
        : std::runtime_error(text), m_busErrorName(std::move(busErrorName)) {}

    // The D-Bus error name ("org.freedesktop.systemd1.NoSuchUnit"), empty when none.
    const std::string& BusErrorName() const { return m_busErrorName; }

private:
    std::string m_busErrorName;
};

} // namespace platform
