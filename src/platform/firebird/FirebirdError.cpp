#include "platform/firebird/FirebirdError.h"

#include "platform/Cp1252Codec.h"

#include <firebird/Interface.h>

namespace platform::firebird {
namespace {

bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Short secrets are not masked: replacing every "a" of a message would make it unreadable, and
// the server never echoes a password anyway.
void MaskSecret(std::string& text, const std::string& secret) {
    if (secret.size() < 4)
        return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "****");
}

} // namespace

FirebirdError::FirebirdError(const std::string& text, std::vector<intptr_t> gdsCodes, int sqlCode,
                             std::string sqlState)
    : std::runtime_error(text), m_gdsCodes(std::move(gdsCodes)), m_sqlCode(sqlCode),
      m_sqlState(std::move(sqlState)) {}

bool FirebirdError::Has(intptr_t gdsCode) const {
    for (intptr_t code : m_gdsCodes)
        if (code == gdsCode)
            return true;
    return false;
}

FirebirdError ErrorFromStatus(const Firebird::IStatus& status, const std::string& secret) {
    const ISC_STATUS* vector = status.getErrors();

    std::vector<intptr_t> codes;
    for (const ISC_STATUS* item = vector; *item != isc_arg_end;) {
        ISC_STATUS kind = item[0];
        if (kind == isc_arg_gds)
            codes.push_back(item[1]);
        // A counted string takes two slots after its tag, every other argument one.
        item += kind == isc_arg_cstring ? 3 : 2;
    }

    std::string text;
    char line[1024];
    const ISC_STATUS* cursor = vector;
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    // Values quoted in a message come in the connection's character set; NONE means the suite's code page.
    if (!IsValidUtf8(text))
        text = Cp1252ToUtf8(text);
    MaskSecret(text, secret);

    char sqlState[FB_SQLSTATE_SIZE] = {};
    fb_sqlstate(sqlState, vector);
    return FirebirdError(text, std::move(codes), isc_sqlcode(vector), sqlState);
}

} // namespace platform::firebird
