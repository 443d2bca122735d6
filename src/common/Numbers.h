#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A decimal 32-bit integer with an optional sign, nothing else around it.
bool ReadInt32(std::string_view text, int32_t& value);

// As ReadInt32, raising RinnovoError with the conversion message when the text is not one.
int32_t ConvertToInt32(std::string_view text);

// The conversion message for a text that is not an integer.
std::string IntegerConversionError(std::string_view text);
