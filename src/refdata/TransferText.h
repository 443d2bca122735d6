#pragma once

#include <optional>
#include <string>
#include <string_view>

// The texts of a transfer file come in three encodings: the writer's code page (Windows-1252),
// UTF-8 and UTF-16LE. Inside the program every text is UTF-8; binary contents that a newer
// writer passed through Unicode are brought back to their bytes through Windows-1252.
// Empty when the bytes are no well-formed UTF-8 (overlong forms and surrogates included).
std::optional<std::string> CheckedUtf8(std::string_view bytes);

// Empty when the bytes hold an unpaired surrogate or are of odd length.
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes);

// The Windows-1252 byte of every character; empty when a character has none. The five bytes
// Windows-1252 leaves undefined come back from the control characters of the same number.
std::optional<std::string> Utf8ToCp1252Exactly(std::string_view text);
