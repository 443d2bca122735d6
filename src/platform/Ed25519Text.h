#pragma once

#include <string_view>

// The text forms of the maker's Ed25519 keys and signatures where they stand inside a published
// file: the base64 of their bytes, exactly, with no blank around it. Only the one canonical
// spelling passes, so one key has one text and two texts never name the same key.
namespace platform {

bool IsPublicKeyText(std::string_view text); // 32 bytes
bool IsSignatureText(std::string_view text); // 64 bytes

} // namespace platform
