#pragma once

#include <string>
#include <string_view>

// Checks that a downloaded file is the one the maker signed: an Ed25519 detached signature
// (base64 text, as the server publishes it beside the file) made with the key whose public half
// (base64 of its 32 bytes) the deployment settings hold.
namespace platform {

// True when the signature verifies. False, with an Italian `error`, when the key or the
// signature is missing or malformed, the file cannot be read, or the file does not match.
bool VerifyFileSignature(const std::string& filePath, const std::string& signatureText,
                         const std::string& publicKeyBase64, std::string& error);

// The same check over bytes already read, so that what is verified is exactly what is then used;
// `what` names them in the error, with its preposition ("del manifesto del rilascio").
bool VerifyBytesSignature(std::string_view bytes, const std::string& what, const std::string& signatureText,
                          const std::string& publicKeyBase64, std::string& error);

} // namespace platform
