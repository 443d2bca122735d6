#pragma once

#include "common/NameValueList.h"

#include <string>
#include <vector>

// A group-name dictionary: "0" = "-" first, then line i of the list under the decimal value
// of 2 to the power i ("1", "2", "4", ... "1073741824"). An empty line leaves no entry.
NameValueList BuildGroupDictionary(const std::vector<std::string>& lines);
