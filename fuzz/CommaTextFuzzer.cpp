// Comma text: a list written by JoinCommaText splits back into the same list, and any text splits
// into a list that is written and split back the same.
#include "FuzzSupport.h"
#include "common/CommaText.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

std::string Described(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (const std::string& entry : entries)
        text += (text.size() > 1 ? ", " : "") + Shown(entry);
    return text + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> split = SplitCommaText(text);
    std::string joined = JoinCommaText(split);
    Expect(SplitCommaText(joined) == split, [&] {
        return "la lista " + Described(split) + " letta da " + Shown(text) + " si rilegge da " +
               Shown(joined);
    });

    FuzzedDataProvider input(data, size);
    std::vector<std::string> entries(input.ConsumeIntegralInRange<size_t>(0, 8));
    for (std::string& entry : entries)
        entry = input.ConsumeRandomLengthString(32);
    std::string written = JoinCommaText(entries);
    Expect(SplitCommaText(written) == entries,
           [&] { return "la lista " + Described(entries) + " si rilegge dal testo " + Shown(written); });
    return 0;
}
