#include "common/GroupNames.h"

#include <cstdint>

NameValueList BuildGroupDictionary(const std::vector<std::string>& lines) {
    NameValueList dictionary;
    dictionary.SetValue("0", "-");
    // Only bits 0 to 30 exist in the suite's masks.
    for (size_t i = 0; i < lines.size() && i < 31; ++i)
        dictionary.SetValue(std::to_string(uint64_t{1} << i), lines[i]);
    return dictionary;
}
