#pragma once

#include <string_view>

// Texts built into the executable: the group-name lists "IDAPP", "IDSUB" and "IDPRIV" (UTF-8,
// one name per line, line i naming the group of bit i). Empty for an unknown name.
std::string_view EmbeddedResource(std::string_view name);
